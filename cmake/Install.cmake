# What `cmake --install` (and `make install`) puts where; `--strip` strips
# what it installs, else the debug symbols stay, for a distribution's debug
# package. GNUInstallDirs names the folders (bin, share, share/man).
# - The default component, tool, puts settings-report into bin and its
#   schema into share/settings-report, and the modules by the prefix: where
#   it is the prefix of an interpreter built for (/usr for Debian's python3,
#   a pyenv version's folder, a venv), or SETTINGS_SITE_PACKAGES is set, as
#   a distribution installs them (each into its interpreter's own package
#   folder under the prefix, Debian's lib/python3/dist-packages, with the
#   stub package settings-stubs and the .dist-info pip reads beside each
#   Python 3 one); under any other prefix, the tool's own folder
#   (`cmake --install BUILD --prefix TOOL_DIR`), every module and the type
#   stub settings.pyi straight into it, beside its local_settings.
# - `--component site-packages` puts each module into its interpreter's
#   package folder whatever the prefix: with no prefix given, the folder that
#   interpreter's own pip installs into; under another, at the same path
#   relative to it.
# - `--component wheel --prefix STAGE` lays out a wheel's contents (the
#   Python 3 module, settings-stubs, and settings-report from
#   cmake/Report.cmake) for build_backend/.
# The layout is chosen at install time, where the prefix is known, by
# cmake/InstallModules.cmake, which each module's rules call with its record.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/install" CACHE PATH "The tool's folder to install into" FORCE)
endif()
include(GNUInstallDirs)
set(SETTINGS_SITE_PACKAGES "" CACHE STRING
  "Where every module is installed (relative: under the install prefix); empty: each interpreter's own package \
folder, where the install prefix is an interpreter's or the site-packages component is installed")

set(strip "")
if(CMAKE_STRIP)
  set(strip "${CMAKE_STRIP}")
  if(APPLE)
    list(APPEND strip -x)  # a module's exported entry stays
  endif()
endif()
set(prefixes "")
set(python3_modules FALSE)
foreach(module ${SETTINGS_MODULE_TARGETS})
  get_target_property(prefix ${module} SETTINGS_PYTHON_PREFIX)
  list(APPEND prefixes "${prefix}")
  get_target_property(python3 ${module} SETTINGS_PYTHON3)
  if(python3)
    set(python3_modules TRUE)
  endif()
endforeach()
# What every rule below reads, then each module from its record.
foreach(component tool site-packages)
  set(exclude "")
  if(component STREQUAL "site-packages")
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(CODE "set(settings_python_prefixes \"${prefixes}\")
set(settings_configured_prefix \"${CMAKE_INSTALL_PREFIX}\")
set(settings_site_packages \"${SETTINGS_SITE_PACKAGES}\")
set(settings_strip \"${strip}\")
set(settings_stub \"${SETTINGS_STUB}\")
set(settings_dist_info_writer \"${CMAKE_SOURCE_DIR}/build_backend/settings_build.py\")
include(\"${CMAKE_CURRENT_LIST_DIR}/InstallModules.cmake\")" COMPONENT ${component} ${exclude})
  foreach(module ${SETTINGS_MODULE_TARGETS})
    set(record "")
    foreach(field INTERPRETER PYTHON3 PYTHON_PREFIX PACKAGE_FOLDER PLATLIB PLATLIB_RELATIVE)
      string(APPEND record " ${field} \"$<TARGET_PROPERTY:${module},SETTINGS_${field}>\"")
    endforeach()
    install(CODE "settings_install_module(${component} \"$<TARGET_FILE:${module}>\"${record})"
            COMPONENT ${component} ${exclude})
  endforeach()
endforeach()
if(python3_modules)
  install(CODE "settings_install_tool_stub()" COMPONENT tool)
endif()

foreach(module ${SETTINGS_MODULE_TARGETS})
  get_target_property(python3 ${module} SETTINGS_PYTHON3)
  if(python3)
    install(TARGETS ${module} LIBRARY DESTINATION . COMPONENT wheel EXCLUDE_FROM_ALL)
  endif()
endforeach()
if(python3_modules)
  install(FILES ${SETTINGS_STUB} DESTINATION settings-stubs RENAME __init__.pyi COMPONENT wheel EXCLUDE_FROM_ALL)
endif()

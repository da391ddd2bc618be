# Run by `cmake --install`: where each module goes, chosen now that the
# install prefix (CMAKE_INSTALL_PREFIX, --prefix) is known; see
# cmake/Install.cmake. The rules that include it set first:
# settings_python_prefixes (every interpreter's prefix), the configured
# prefix, SETTINGS_SITE_PACKAGES, the strip command, the type stub and the
# backend that writes a .dist-info.
cmake_policy(VERSION 3.18)  # an install script starts with none

get_filename_component(settings_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# As a distribution would, into the interpreters' package folders; else
# into the tool's own folder.
set(settings_packages_layout FALSE)
if(settings_site_packages OR settings_prefix IN_LIST settings_python_prefixes)
  set(settings_packages_layout TRUE)
endif()

# FILE into FOLDER as NAME, stripped where --strip asks it (a stub is text).
function(settings_install_file file folder name)
  file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${file}" RENAME "${name}")
  if(CMAKE_INSTALL_DO_STRIP AND NOT name MATCHES "[.]pyi$" AND NOT "${settings_strip}" STREQUAL "")
    execute_process(COMMAND ${settings_strip} "$ENV{DESTDIR}${folder}/${name}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Cannot strip $ENV{DESTDIR}${folder}/${name}")
    endif()
  endif()
endfunction()

# The package folder a module goes into: SETTINGS_SITE_PACKAGES; else, at
# its interpreter's own prefix, the folder a distribution's packages go into
# there; for the site-packages component with no prefix given, the one its
# pip installs into; else that one's path, under the prefix.
function(settings_package_folder component out)
  if(settings_site_packages)
    set(folder "${settings_site_packages}")
  elseif(settings_prefix STREQUAL arg_PYTHON_PREFIX)
    set(folder "${arg_PACKAGE_FOLDER}")
  elseif(component STREQUAL "site-packages" AND CMAKE_INSTALL_PREFIX STREQUAL settings_configured_prefix)
    set(folder "${arg_PLATLIB}")
  else()
    set(folder "${arg_PLATLIB_RELATIVE}")
  endif()
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${settings_prefix}/${folder}")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# settings_install_module(COMPONENT MODULE_FILE INTERPRETER path PYTHON3 ON|OFF
#   PYTHON_PREFIX path PACKAGE_FOLDER path PLATLIB path PLATLIB_RELATIVE path):
# one module, with what a Python 3 one has beside it in a package folder: the
# stub package, and the distribution's .dist-info, written by
# build_backend/ (the one home of the metadata) in that Python.
function(settings_install_module component file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "INTERPRETER;PYTHON3;PYTHON_PREFIX;PACKAGE_FOLDER;PLATLIB;PLATLIB_RELATIVE"
                        "")
  get_filename_component(name "${file}" NAME)
  if(component STREQUAL "tool" AND NOT settings_packages_layout)
    settings_install_file("${file}" "${settings_prefix}" "${name}")
    return()
  endif()
  settings_package_folder(${component} folder)
  settings_install_file("${file}" "${folder}" "${name}")
  if(arg_PYTHON3)
    settings_install_file("${settings_stub}" "${folder}/settings-stubs" __init__.pyi)
    execute_process(COMMAND "${arg_INTERPRETER}" -s -E "${settings_dist_info_writer}" dist-info
                            "$ENV{DESTDIR}${folder}" "${name}" settings-stubs/__init__.pyi RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Cannot write the .dist-info in $ENV{DESTDIR}${folder}")
    endif()
  endif()
endfunction()

# The type stub of every Python 3 module, in the tool's own folder.
function(settings_install_tool_stub)
  if(NOT settings_packages_layout)
    settings_install_file("${settings_stub}" "${settings_prefix}" settings.pyi)
  endif()
endfunction()

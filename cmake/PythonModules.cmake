# Finds the interpreters the module is built for and builds it for each.
#
# On our machines every interpreter is a pyenv prefix with headers and a
# shared libpython; elsewhere, point the build at one with -DPython2_ROOT_DIR.

function(settings_pyenv_root out)
  set(root "")
  if(DEFINED ENV{PYENV_ROOT})
    set(root "$ENV{PYENV_ROOT}")
  else()
    find_program(SETTINGS_PYENV pyenv)
    if(SETTINGS_PYENV)
      execute_process(COMMAND ${SETTINGS_PYENV} root OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
    elseif(EXISTS "$ENV{HOME}/.pyenv")
      set(root "$ENV{HOME}/.pyenv")
    endif()
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# settings_add_module(TARGET ENTRY OUTPUT_DIR INCLUDE_DIR SUFFIX): the module
# built from the one binding source against one interpreter's headers.
function(settings_add_module target entry outdir include suffix)
  add_library(${target} MODULE src/host/module.cpp)
  target_include_directories(${target} SYSTEM PRIVATE ${include})
  target_link_libraries(${target} PRIVATE settings_core)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME settings SUFFIX "${suffix}"
                                             LIBRARY_OUTPUT_DIRECTORY "${outdir}")
  set(SETTINGS_ENTRY ${entry})
  set(map "${CMAKE_BINARY_DIR}/exports-${target}.map")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/exports.map.in ${map} @ONLY)
  # Hardened as a release binary: it runs inside other people's processes.
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  if(NOT SETTINGS_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--version-script=${map}"
                      "LINKER:-z,relro,-z,now" "LINKER:-z,noexecstack")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

set(SETTINGS_PYTHONS "")  # label;interpreter;module-dir triples, for the tests
set(SETTINGS_REPORT_PYTHONS "")  # the same, as C++ initialisers for settings-report

# Installing: `cmake --install BUILD --prefix TOOL_DIR` puts every module (and
# the Python 3 type stub) into the tool's own folder, beside its
# local_settings; `--component site-packages` puts each into its own
# interpreter's site-packages instead.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/install" CACHE PATH "The tool's folder to install into" FORCE)
endif()

function(settings_install_module target site_packages)
  install(TARGETS ${target} LIBRARY DESTINATION . COMPONENT tool)
  install(TARGETS ${target} LIBRARY DESTINATION "${site_packages}" COMPONENT site-packages EXCLUDE_FROM_ALL)
endfunction()

if(SETTINGS_PYTHON2)
  if(NOT Python2_ROOT_DIR)
    settings_pyenv_root(pyenv_root)
    file(GLOB candidates LIST_DIRECTORIES true "${pyenv_root}/versions/2.7*")
    if(candidates)
      list(SORT candidates)
      list(GET candidates -1 Python2_ROOT_DIR)
    endif()
  endif()
  find_package(Python2 2.7 COMPONENTS Interpreter Development.Module)
  if(NOT Python2_FOUND OR NOT Python2_VERSION VERSION_GREATER_EQUAL 2.7)
    message(FATAL_ERROR
      "No CPython 2.7 with its headers was found, so the module `settings` cannot be built.\n"
      "Point the build at one with -DPython2_ROOT_DIR=/prefix/of/python2.7 (the folder holding "
      "bin/python2.7 and include/python2.7), or configure with -DSETTINGS_PYTHON2=OFF to build the core alone.")
  endif()
  message(STATUS "Module for Python ${Python2_VERSION}: ${Python2_EXECUTABLE}")
  set(SETTINGS_PY27_DIR ${CMAKE_BINARY_DIR}/python2.7)
  settings_add_module(settings_py27 initsettings ${SETTINGS_PY27_DIR} "${Python2_INCLUDE_DIRS}" ".so")
  settings_install_module(settings_py27 "${Python2_SITEARCH}")
  list(APPEND SETTINGS_PYTHONS "py27" "${Python2_EXECUTABLE}" "${SETTINGS_PY27_DIR}")
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"2.7\", \"${Python2_EXECUTABLE}\", \"${SETTINGS_PY27_DIR}\"},\n")
else()
  message(STATUS "SETTINGS_PYTHON2 is OFF: no module for Python 2.7 is built")
endif()

# Every Python 3 on the machine: pyenv's, or the interpreters named in
# SETTINGS_PYTHON3_INTERPRETERS (a list of executables).
if(NOT DEFINED SETTINGS_PYTHON3_INTERPRETERS)
  settings_pyenv_root(pyenv_root)
  file(GLOB prefixes LIST_DIRECTORIES true "${pyenv_root}/versions/3.*")
  list(SORT prefixes COMPARE NATURAL)
  set(SETTINGS_PYTHON3_INTERPRETERS "")
  foreach(prefix ${prefixes})
    file(GLOB executables "${prefix}/bin/python3.[0-9]" "${prefix}/bin/python3.[0-9][0-9]")
    if(executables)
      list(GET executables 0 executable)
      list(APPEND SETTINGS_PYTHON3_INTERPRETERS ${executable})
    endif()
  endforeach()
endif()

# One type stub (SETTINGS_STUB) serves every Python 3 module, beside them
# wherever they go.
set(SETTINGS_PYTHON3_VERSIONS "")
foreach(interpreter ${SETTINGS_PYTHON3_INTERPRETERS})
  execute_process(
    COMMAND ${interpreter} -S -c
      "import sys, sysconfig; print('%d.%d' % sys.version_info[:2]); print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX')); print(sysconfig.get_paths()['platlib'])"
    OUTPUT_VARIABLE facts RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" facts "${facts}")
  list(LENGTH facts count)
  if(failed OR NOT count EQUAL 4)
    message(FATAL_ERROR "Cannot ask ${interpreter} where its headers are; leave it out of SETTINGS_PYTHON3_INTERPRETERS.")
  endif()
  list(GET facts 0 version)
  list(GET facts 1 include)
  list(GET facts 2 suffix)
  list(GET facts 3 platlib)
  if(NOT EXISTS "${include}/Python.h")
    message(FATAL_ERROR "Python ${version} at ${interpreter} has no headers in ${include}.")
  endif()
  string(REPLACE "." "" label "py${version}")
  set(dir ${CMAKE_BINARY_DIR}/python${version})
  settings_add_module(settings_${label} PyInit_settings ${dir} "${include}" "${suffix}")
  settings_install_module(settings_${label} "${platlib}")
  install(FILES ${SETTINGS_STUB} DESTINATION "${platlib}" COMPONENT site-packages EXCLUDE_FROM_ALL)
  list(APPEND SETTINGS_PYTHONS "${label}" "${interpreter}" "${dir}")
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"${version}\", \"${interpreter}\", \"${dir}\"},\n")
  list(APPEND SETTINGS_PYTHON3_VERSIONS ${version})
  message(STATUS "Module for Python ${version}: ${interpreter}")
endforeach()
if(SETTINGS_PYTHON3_VERSIONS)
  install(FILES ${SETTINGS_STUB} DESTINATION . COMPONENT tool)
else()
  message(STATUS "No Python 3 found: no module for Python 3 is built")
endif()

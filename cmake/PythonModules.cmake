# Finds the interpreters the module is built for and builds it for each.
#
# SETTINGS_PYTHON_INTERPRETERS names them: executables of Python 2.7 or 3.x,
# each asked for its headers and conventions. Left unset, they are pyenv's
# 2.7 and 3.x versions, or else (for each major version pyenv lacks)
# python2.7 and python3 on PATH. Set to an empty list, it builds the core
# alone.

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

# The newest pyenv version of 2.7 and of each 3.x, else python2.7 and python3
# on PATH.
function(settings_find_interpreters out)
  settings_pyenv_root(root)
  set(prefixes "")
  if(root)
    file(GLOB prefixes LIST_DIRECTORIES true "${root}/versions/2.7*" "${root}/versions/3.*")
    list(SORT prefixes COMPARE NATURAL ORDER DESCENDING)
  endif()
  set(found "")
  set(versions "")
  foreach(prefix ${prefixes})
    get_filename_component(name ${prefix} NAME)
    string(REGEX MATCH "^[23]\\.[0-9]+" version "${name}")
    if(version AND NOT version IN_LIST versions AND EXISTS "${prefix}/bin/python${version}")
      list(PREPEND found "${prefix}/bin/python${version}")
      list(APPEND versions ${version})
    endif()
  endforeach()
  if(NOT "2.7" IN_LIST versions)
    find_program(SETTINGS_PATH_PYTHON2 python2.7)
    if(SETTINGS_PATH_PYTHON2)
      list(PREPEND found ${SETTINGS_PATH_PYTHON2})
    endif()
  endif()
  list(FILTER versions INCLUDE REGEX "^3\\.")
  if(NOT versions)
    find_program(SETTINGS_PATH_PYTHON3 python3)
    if(SETTINGS_PATH_PYTHON3)
      list(APPEND found ${SETTINGS_PATH_PYTHON3})
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# settings_ask_python(INTERPRETER): what the build needs to know of an
# interpreter, as python_IMPLEMENTATION (cpython, pypy, ...), python_VERSION
# (2.7, 3.11, ...), python_INCLUDE, python_SUFFIX (of an extension module),
# python_PLATLIB (its site-packages) and python_IMPORT_LIBRARY (Windows
# only). python_VERSION is empty if the interpreter cannot be asked.
function(settings_ask_python interpreter)
  set(facts "")
  execute_process(
    COMMAND ${interpreter} -S -c [[
import os, platform, sys, sysconfig
v = sysconfig.get_config_var
prefix = getattr(sys, 'base_exec_prefix', sys.exec_prefix)
for fact in [platform.python_implementation().lower(), '%d.%d' % sys.version_info[:2],
             sysconfig.get_paths()['include'], v('EXT_SUFFIX') or v('SO'), sysconfig.get_paths()['platlib'],
             os.path.join(prefix, 'libs', 'python%d%d.lib' % sys.version_info[:2])]:
    print(fact)
]]
    OUTPUT_VARIABLE facts RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\r" "" facts "${facts}")
  string(REPLACE "\n" ";" facts "${facts}")
  list(LENGTH facts count)
  if(failed OR NOT count EQUAL 6)
    set(facts ";;;;;")
  endif()
  foreach(name IMPLEMENTATION VERSION INCLUDE SUFFIX PLATLIB IMPORT_LIBRARY)
    list(POP_FRONT facts value)
    file(TO_CMAKE_PATH "${value}" value)
    set(python_${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# settings_add_module(TARGET ENTRY OUTPUT_DIR INCLUDE_DIR SUFFIX
# IMPORT_LIBRARY): the module built from the one binding source against one
# interpreter's headers.
function(settings_add_module target entry outdir include suffix import_library)
  add_library(${target} MODULE src/host/module.cpp)
  target_include_directories(${target} SYSTEM PRIVATE ${include})
  target_link_libraries(${target} PRIVATE settings_headers)
  # The generator expression keeps multi-configuration generators from
  # adding a folder per configuration.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME settings SUFFIX "${suffix}"
                                             LIBRARY_OUTPUT_DIRECTORY "$<1:${outdir}>" SETTINGS_ENTRY ${entry})
  # No C++ runtime: nothing in the module throws or asks a type at run time,
  # and of the runtime libraries the compiler's driver adds, only what is
  # used is linked (--as-needed, -dead_strip_dylibs): none but the C library.
  if(MSVC)
    target_compile_options(${target} PRIVATE /EHs-c- /GR-)
    target_compile_definitions(${target} PRIVATE _HAS_EXCEPTIONS=0)
  else()
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    # Hardened as a release binary: it runs inside other people's processes.
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
    if(NOT SETTINGS_SANITIZE)
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
  endif()
  # The host's own symbols, as FindPython's Python::Module provides them: on
  # ELF systems the process that loads the module has them, macOS looks them
  # up at load time, Windows links the interpreter's import library.
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-undefined,dynamic_lookup" "LINKER:-dead_strip_dylibs")
  elseif(WIN32)
    get_filename_component(libs ${import_library} DIRECTORY)
    target_link_directories(${target} PRIVATE ${libs})
    target_link_libraries(${target} PRIVATE ${import_library})
  endif()
  if(SETTINGS_ELF)
    set(SETTINGS_ENTRY ${entry})
    set(map "${CMAKE_BINARY_DIR}/exports-${target}.map")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/exports.map.in ${map} @ONLY)
    target_link_options(${target} PRIVATE "LINKER:--as-needed" "LINKER:--version-script=${map}"
                        "LINKER:-z,relro,-z,now" "LINKER:-z,noexecstack")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# Installing: `cmake --install BUILD --prefix TOOL_DIR` puts every module (and
# the Python 3 type stub) into the tool's own folder, beside its
# local_settings; `--component site-packages` puts each into its own
# interpreter's site-packages instead. Either way the modules are stripped.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/install" CACHE PATH "The tool's folder to install into" FORCE)
endif()
install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)" COMPONENT tool)
install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)" COMPONENT site-packages)

function(settings_install_module target site_packages)
  install(TARGETS ${target} LIBRARY DESTINATION . COMPONENT tool)
  install(TARGETS ${target} LIBRARY DESTINATION "${site_packages}" COMPONENT site-packages EXCLUDE_FROM_ALL)
endfunction()

set(SETTINGS_PYTHONS "")  # label;interpreter;module-dir triples, for the tests
set(SETTINGS_REPORT_PYTHONS "")  # the same, as C++ initialisers for settings-report
set(SETTINGS_REPORT_VERSIONS "")  # how settings-report names each (--python)
set(SETTINGS_SHOW_PYTHON "")  # the one `show` loads through: 2.7, else the newest 3.x
set(SETTINGS_PYTHON3_MODULES FALSE)

set(named TRUE)
if(NOT DEFINED SETTINGS_PYTHON_INTERPRETERS)
  set(named FALSE)
  settings_find_interpreters(SETTINGS_PYTHON_INTERPRETERS)
endif()
set(passed_over "")
set(show_version "")
foreach(interpreter ${SETTINGS_PYTHON_INTERPRETERS})
  file(TO_CMAKE_PATH "${interpreter}" interpreter)
  settings_ask_python(${interpreter})
  # Labels tell implementations apart: py311 and python3.11 for CPython,
  # pypy39 and pypy3.9 for PyPy.
  set(name ${python_IMPLEMENTATION})
  set(short ${python_IMPLEMENTATION})
  set(report_name "${python_IMPLEMENTATION}${python_VERSION}")
  if(python_IMPLEMENTATION STREQUAL "cpython")
    set(name python)
    set(short py)
    set(report_name ${python_VERSION})
  endif()
  string(REPLACE "." "" label "${short}${python_VERSION}")
  set(problem "")
  if(NOT python_VERSION MATCHES "^(2\\.7|3\\.[0-9]+)$")
    set(problem "${interpreter} cannot be asked for its headers, or is no Python 2.7 or 3.x")
  elseif(NOT python_IMPLEMENTATION STREQUAL "cpython")
    # It reads CPython's own thread state for the record of the handled exception.
    set(problem "${name}${python_VERSION} at ${interpreter} is not CPython, whose interface the module is built on")
  elseif(NOT EXISTS "${python_INCLUDE}/Python.h")
    set(problem "${name}${python_VERSION} at ${interpreter} has no headers in ${python_INCLUDE} (Debian's are in \
python${python_VERSION}-dev)")
  elseif(TARGET settings_${label})
    set(problem "${interpreter} is a second ${name}${python_VERSION}")
  endif()
  if(problem AND named)
    message(FATAL_ERROR "${problem}: leave it out of SETTINGS_PYTHON_INTERPRETERS.")
  elseif(problem)
    list(APPEND passed_over "${problem}")
    continue()
  endif()

  set(dir ${CMAKE_BINARY_DIR}/${name}${python_VERSION})
  set(entry PyInit_settings)
  if(python_VERSION VERSION_LESS 3)
    set(entry initsettings)
  endif()
  settings_add_module(settings_${label} ${entry} ${dir} "${python_INCLUDE}" "${python_SUFFIX}"
                      "${python_IMPORT_LIBRARY}")
  settings_install_module(settings_${label} "${python_PLATLIB}")
  if(entry STREQUAL "PyInit_settings")
    # One type stub (SETTINGS_STUB) serves every Python 3 module, beside them
    # wherever they go.
    install(FILES ${SETTINGS_STUB} DESTINATION "${python_PLATLIB}" COMPONENT site-packages EXCLUDE_FROM_ALL)
    set(SETTINGS_PYTHON3_MODULES TRUE)
  endif()
  list(APPEND SETTINGS_PYTHONS "${label}" "${interpreter}" "${dir}")
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"${report_name}\", \"${interpreter}\", \"${dir}\"},\n")
  list(APPEND SETTINGS_REPORT_VERSIONS ${report_name})
  if(NOT show_version STREQUAL "2.7" AND (python_VERSION STREQUAL "2.7" OR python_VERSION VERSION_GREATER show_version))
    set(show_version ${python_VERSION})
    set(SETTINGS_SHOW_PYTHON ${report_name})
  endif()
  message(STATUS "Module for ${name}${python_VERSION}: ${interpreter}")
endforeach()

if(SETTINGS_PYTHON3_MODULES)
  install(FILES ${SETTINGS_STUB} DESTINATION . COMPONENT tool)
endif()
list(TRANSFORM passed_over PREPEND "\n  Passed over: ")
list(JOIN passed_over "" passed_over)
if(SETTINGS_PYTHONS)
  if(passed_over)
    message(STATUS "Some interpreters found have no module:${passed_over}")
  endif()
elseif(named)
  message(STATUS "SETTINGS_PYTHON_INTERPRETERS is empty: the core is built alone, without the module")
else()
  message(FATAL_ERROR
    "No Python with its headers was found, so the module `settings` cannot be built.${passed_over}\n"
    "Install Python 3 with its headers (on Debian: apt-get install python3-dev), or name the interpreters to build "
    "for with -DSETTINGS_PYTHON_INTERPRETERS=\"/path/to/python3;/path/to/python2.7\". "
    "An empty -DSETTINGS_PYTHON_INTERPRETERS= builds the core alone.")
endif()

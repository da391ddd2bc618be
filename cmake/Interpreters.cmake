# Finds the interpreters the module is built for, asks each for its facts,
# and makes a module target for each, settings_<label>, whose properties are
# that interpreter's record: every fact of it, read by name
# (get_target_property(version settings_py311 SETTINGS_PYTHON_VERSION)).
#
# SETTINGS_PYTHON_INTERPRETERS names them: executables of Python 2.7 or 3.x,
# each asked for its headers and conventions. Left unset, they are pyenv's
# 2.7 and 3.x versions, or else (for each major version pyenv lacks)
# python2.7 and python3 on PATH, and each debug or free-threaded interpreter
# on PATH (pythonX.Yd, as Debian's pythonX.Y-dbg installs; pythonX.Yt, as
# tools/free-threaded builds). Set to an empty list, it
# builds the core alone.
#
# What it leaves: SETTINGS_MODULE_TARGETS (every module, in the order built
# for), SETTINGS_REPORT_MODULES (the same, the release builds first, as
# settings-report lists them) and SETTINGS_SHOW_PYTHON (how `show` names its
# Python).

# The record's fields, each a property SETTINGS_<FIELD>. Asked of the
# interpreter (cmake/ask_python.py prints them): IMPLEMENTATION (cpython,
# pypy, ...), PYTHON_VERSION (2.7, 3.11), PYTHON_BUILD (release, or debug for
# Py_DEBUG, an ABI of its own), FREE_THREADED (ON without the GIL, another
# ABI), INCLUDE, SUFFIX (of an extension module), PLATLIB (its
# site-packages), PLATLIB_RELATIVE (the same under an install prefix:
# lib/python3.11/site-packages), PACKAGE_FOLDER (where a distribution's
# packages go under its prefix: Debian's lib/python3/dist-packages),
# PYTHON_PREFIX (sys.prefix; a venv's own), LIBPYTHON (for embedding) and
# IMPORT_LIBRARY (Windows only: python3X.lib, python3Xt.lib, python3X_d.lib).
set(SETTINGS_ASKED_FIELDS IMPLEMENTATION PYTHON_VERSION PYTHON_BUILD FREE_THREADED INCLUDE SUFFIX PLATLIB
    PLATLIB_RELATIVE PACKAGE_FOLDER PYTHON_PREFIX LIBPYTHON IMPORT_LIBRARY)
# Made here: INTERPRETER (its path), LABEL (py311, py311d, py314t), ABI (t,
# d or empty), REPORT_NAME (how settings-report's --python names it: 3.11,
# 3.11d, as the interpreter's file is named),
# MODULE_DIR (its build folder), PYTHON3 (ON or OFF), ENTRY (the module's
# init function) and MODULE_NAME (its file's name without the suffix).
set(SETTINGS_MADE_FIELDS INTERPRETER LABEL ABI REPORT_NAME MODULE_DIR PYTHON3 ENTRY MODULE_NAME)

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
# on PATH; then the debug and free-threaded interpreters on PATH, by version.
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
  set(abi_names "")
  string(REPLACE ":" ";" path "$ENV{PATH}")
  foreach(dir ${path})
    file(GLOB abi_interpreters "${dir}/python[23].[0-9]d" "${dir}/python[23].[0-9][0-9]d" "${dir}/python3.[0-9][0-9]t")
    list(SORT abi_interpreters COMPARE NATURAL)
    foreach(interpreter ${abi_interpreters})
      get_filename_component(name ${interpreter} NAME)
      if(NOT name IN_LIST abi_names AND NOT IS_DIRECTORY ${interpreter})
        list(APPEND found ${interpreter})
        list(APPEND abi_names ${name})
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# settings_ask_python(INTERPRETER): the asked fields as python_<FIELD>, every
# one empty if the interpreter cannot be asked or leaves one out. It runs
# with its site module (a venv's interpreter names the venv's site-packages
# only then) but without the user's site-packages or PYTHON* variables.
# A cross build's interpreter is named by its path in the sysroot (a Debian
# root, cmake/toolchains/debian-root.cmake) and run here by the toolchain's
# emulator; it names its paths in the sysroot, which are the target's once
# the sysroot is taken off, but for its headers, which the compiler reads here.
function(settings_ask_python interpreter)
  set(run ${interpreter})
  if(CMAKE_CROSSCOMPILING)
    set(run ${CMAKE_CROSSCOMPILING_EMULATOR} ${CMAKE_SYSROOT}${interpreter})
  endif()
  execute_process(COMMAND ${run} -s -E ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ask_python.py
                  OUTPUT_VARIABLE lines RESULT_VARIABLE failed ERROR_QUIET)
  string(REPLACE "\r" "" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(answered "")
  foreach(line ${lines})
    if(line MATCHES "^([A-Z_]+)=(.*)$" AND CMAKE_MATCH_1 IN_LIST SETTINGS_ASKED_FIELDS)
      file(TO_CMAKE_PATH "${CMAKE_MATCH_2}" value_${CMAKE_MATCH_1})
      string(FIND "${value_${CMAKE_MATCH_1}}/" "${CMAKE_SYSROOT}/" at)
      if(CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT AND at EQUAL 0 AND NOT CMAKE_MATCH_1 STREQUAL "INCLUDE")
        string(LENGTH "${CMAKE_SYSROOT}" length)
        string(SUBSTRING "${value_${CMAKE_MATCH_1}}" ${length} -1 value_${CMAKE_MATCH_1})
      endif()
      list(APPEND answered ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(field ${SETTINGS_ASKED_FIELDS})
    if(failed OR NOT field IN_LIST answered)
      set(failed TRUE)
      break()
    endif()
  endforeach()
  foreach(field ${SETTINGS_ASKED_FIELDS})
    set(value "")
    if(NOT failed)
      set(value "${value_${field}}")
    endif()
    set(python_${field} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# settings_name_python(INTERPRETER): the made fields of the interpreter
# just asked, and python_FAMILY (python, pypy: a folder's name is
# python3.11d). Labels tell implementations and ABIs apart: py311 and
# python3.11 for CPython, py311d and python3.11d for its debug build, py314t
# for a free-threaded build, pypy39 and pypy3.9 for PyPy.
macro(settings_name_python interpreter)
  set(python_INTERPRETER "${interpreter}")
  set(python_FAMILY ${python_IMPLEMENTATION})
  set(short ${python_IMPLEMENTATION})
  set(python_ABI "")
  if(python_FREE_THREADED)
    set(python_ABI t)
  endif()
  if(python_PYTHON_BUILD STREQUAL "debug")
    string(APPEND python_ABI d)
  endif()
  set(python_REPORT_NAME "${python_IMPLEMENTATION}${python_PYTHON_VERSION}${python_ABI}")
  if(python_IMPLEMENTATION STREQUAL "cpython")
    set(python_FAMILY python)
    set(short py)
    set(python_REPORT_NAME ${python_PYTHON_VERSION}${python_ABI})
  endif()
  string(REPLACE "." "" python_LABEL "${short}${python_PYTHON_VERSION}${python_ABI}")
  set(python_MODULE_DIR ${CMAKE_BINARY_DIR}/${python_FAMILY}${python_PYTHON_VERSION}${python_ABI})
  # 2.7 also finds a module `settings` as settingsmodule.so, a name no
  # Python 3 looks for: in the tool's folder, a Python 3 built for by no
  # module there finds none, not the 2.7 one.
  set(python_PYTHON3 ON)
  set(python_ENTRY PyInit_settings)
  set(python_MODULE_NAME settings)
  if(python_PYTHON_VERSION VERSION_LESS 3)
    set(python_PYTHON3 OFF)
    set(python_ENTRY initsettings)
    set(python_MODULE_NAME settingsmodule)
  endif()
endmacro()

# settings_python_problem(OUT): why the interpreter just asked and named
# gets no module, or nothing.
function(settings_python_problem out)
  set(what "${python_FAMILY}${python_PYTHON_VERSION}${python_ABI} at ${python_INTERPRETER}")
  set(problem "")
  if(NOT python_PYTHON_VERSION MATCHES "^(2\\.7|3\\.[0-9]+)$")
    set(problem "${python_INTERPRETER} cannot be asked for its headers, or is no Python 2.7 or 3.x")
  elseif(NOT python_IMPLEMENTATION STREQUAL "cpython")
    # It reads CPython's own thread state for the record of the handled exception.
    set(problem "${what} is not CPython, whose interface the module is built on")
  elseif(NOT EXISTS "${python_INCLUDE}/Python.h")
    set(problem "${what} has no headers in ${python_INCLUDE} (Debian's are in python${python_PYTHON_VERSION}-dev, a \
debug build's in python${python_PYTHON_VERSION}-dbg)")
  elseif(TARGET settings_${python_LABEL})
    set(problem "${python_INTERPRETER} is a second ${python_FAMILY}${python_PYTHON_VERSION}${python_ABI}")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# The modules settings-report serves, each by its interpreter's label: the
# release builds first, so that where a Python is asked for by version alone
# the release build's is found first, then the debug and free-threaded
# ones. `show` loads through 2.7, else the newest of them, a release build's
# where there is one.
function(settings_report_modules)
  set(modules "")
  foreach(module ${SETTINGS_MODULE_TARGETS})
    get_target_property(abi ${module} SETTINGS_ABI)
    if(abi STREQUAL "")
      list(APPEND modules ${module})
    endif()
  endforeach()
  foreach(module ${SETTINGS_MODULE_TARGETS})
    get_target_property(abi ${module} SETTINGS_ABI)
    if(NOT abi STREQUAL "")
      list(APPEND modules ${module})
    endif()
  endforeach()
  set(show "")
  set(show_version "")
  foreach(module ${modules})
    get_target_property(version ${module} SETTINGS_PYTHON_VERSION)
    if(NOT show_version STREQUAL "2.7" AND (version STREQUAL "2.7" OR version VERSION_GREATER show_version))
      set(show_version ${version})
      get_target_property(show ${module} SETTINGS_REPORT_NAME)
    endif()
  endforeach()
  set(SETTINGS_REPORT_MODULES "${modules}" PARENT_SCOPE)
  set(SETTINGS_SHOW_PYTHON "${show}" PARENT_SCOPE)
endfunction()

set(SETTINGS_MODULE_TARGETS "")
set(named TRUE)
if(NOT DEFINED SETTINGS_PYTHON_INTERPRETERS)
  set(named FALSE)
  settings_find_interpreters(SETTINGS_PYTHON_INTERPRETERS)
endif()
set(passed_over "")
foreach(interpreter ${SETTINGS_PYTHON_INTERPRETERS})
  file(TO_CMAKE_PATH "${interpreter}" interpreter)
  settings_ask_python(${interpreter})
  settings_name_python(${interpreter})
  settings_python_problem(problem)
  if(problem AND named)
    message(FATAL_ERROR "${problem}: leave it out of SETTINGS_PYTHON_INTERPRETERS.")
  elseif(problem)
    list(APPEND passed_over "${problem}")
    continue()
  endif()
  set(module settings_${python_LABEL})
  add_library(${module} MODULE src/host/module.cpp)
  foreach(field ${SETTINGS_ASKED_FIELDS} ${SETTINGS_MADE_FIELDS})
    set_property(TARGET ${module} PROPERTY SETTINGS_${field} "${python_${field}}")
  endforeach()
  settings_build_module(${module})
  list(APPEND SETTINGS_MODULE_TARGETS ${module})
  message(STATUS "Module for ${python_FAMILY}${python_PYTHON_VERSION}${python_ABI}: ${interpreter}")
endforeach()
settings_report_modules()

list(TRANSFORM passed_over PREPEND "\n  Passed over: ")
list(JOIN passed_over "" passed_over)
if(SETTINGS_MODULE_TARGETS)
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

# Finds the interpreters the module is built for and builds it for each.
#
# SETTINGS_PYTHON_INTERPRETERS names them: executables of Python 2.7 or 3.x,
# each asked for its headers and conventions. Left unset, they are pyenv's
# 2.7 and 3.x versions, or else (for each major version pyenv lacks)
# python2.7 and python3 on PATH, and each debug interpreter on PATH
# (pythonX.Yd, as Debian's pythonX.Y-dbg installs). Set to an empty list, it
# builds the core alone.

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
# on PATH; then the debug interpreters on PATH, by version.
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
  set(debug_versions "")
  string(REPLACE ":" ";" path "$ENV{PATH}")
  foreach(dir ${path})
    file(GLOB debug_interpreters "${dir}/python[23].[0-9]d" "${dir}/python[23].[0-9][0-9]d")
    list(SORT debug_interpreters COMPARE NATURAL)
    foreach(interpreter ${debug_interpreters})
      get_filename_component(name ${interpreter} NAME)
      if(NOT name IN_LIST debug_versions AND NOT IS_DIRECTORY ${interpreter})
        list(APPEND found ${interpreter})
        list(APPEND debug_versions ${name})
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# settings_ask_python(INTERPRETER): what the build needs to know of an
# interpreter, as python_IMPLEMENTATION (cpython, pypy, ...), python_VERSION
# (2.7, 3.11, ...), python_BUILD (release, or debug for an interpreter built
# with Py_DEBUG, an ABI of its own), python_FREE_THREADED (ON for an
# interpreter built without the GIL, another ABI), python_INCLUDE,
# python_SUFFIX (of an extension module), python_PLATLIB (its site-packages),
# python_PLATLIB_RELATIVE (the same under an install prefix:
# lib/python3.11/site-packages), python_LIBPYTHON (its shared or static
# libpython, for embedding) and python_IMPORT_LIBRARY (Windows only:
# python3X.lib, a free-threaded interpreter's python3Xt.lib, a debug one's
# python3X_d.lib).
# python_VERSION is empty if the interpreter cannot be asked.
# It runs with its site module (a venv's interpreter names the venv's
# site-packages only then) but without the user's site-packages or PYTHON*
# variables.
function(settings_ask_python interpreter)
  set(facts "")
  execute_process(
    COMMAND ${interpreter} -s -E -c [[
import os, platform, sys, sysconfig
v = sysconfig.get_config_var
prefix = getattr(sys, 'base_exec_prefix', sys.exec_prefix)
debug = '_d' if hasattr(sys, 'gettotalrefcount') else ''  # a debug interpreter's (python_d.exe)
threading = 't' if v('Py_GIL_DISABLED') else ''  # a free-threaded one's (python3.14t.exe)
relative = os.path.normpath(sysconfig.get_path('platlib', vars={'base': '.', 'platbase': '.'}))
for fact in [platform.python_implementation().lower(), '%d.%d' % sys.version_info[:2],
             'debug' if debug else 'release', 'ON' if threading else 'OFF', sysconfig.get_paths()['include'],
             v('EXT_SUFFIX') or v('SO'), sysconfig.get_paths()['platlib'], relative,
             os.path.join(v('LIBDIR') or '', v('LDLIBRARY') or ''),
             os.path.join(prefix, 'libs', 'python%d%d%s%s.lib' % (sys.version_info[:2] + (threading, debug)))]:
    print(fact)
]]
    OUTPUT_VARIABLE facts RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\r" "" facts "${facts}")
  string(REPLACE "\n" ";" facts "${facts}")
  set(names IMPLEMENTATION VERSION BUILD FREE_THREADED INCLUDE SUFFIX PLATLIB PLATLIB_RELATIVE LIBPYTHON
            IMPORT_LIBRARY)
  list(LENGTH facts count)
  list(LENGTH names expected)
  if(failed OR NOT count EQUAL expected)
    set(facts "")
  endif()
  foreach(name ${names})
    set(value "")
    if(facts)
      list(POP_FRONT facts value)
    endif()
    file(TO_CMAKE_PATH "${value}" value)
    set(python_${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# settings_add_module(TARGET ENTRY OUTPUT_NAME OUTPUT_DIR INCLUDE_DIR SUFFIX
# IMPORT_LIBRARY BUILD): the module built from the one binding source against
# one interpreter's headers, of its BUILD (release or debug).
function(settings_add_module target entry name outdir include suffix import_library build)
  add_library(${target} MODULE src/host/module.cpp)
  target_include_directories(${target} SYSTEM PRIVATE ${include})
  # Debian's debug headers (python3.11d/) are links to the release ones beside
  # their own pyconfig.h; GCC resolves a system header's links, and would find
  # the release pyconfig.h next to Python.h.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-canonical-system-headers>)
  if(build STREQUAL "debug")
    # The interpreter's own assertions in its headers, as its own extension
    # modules have them.
    target_compile_options(${target} PRIVATE -UNDEBUG)
  endif()
  target_link_libraries(${target} PRIVATE settings_headers)
  # The generator expression keeps multi-configuration generators from
  # adding a folder per configuration.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX "${suffix}"
                                             LIBRARY_OUTPUT_DIRECTORY "$<1:${outdir}>" SETTINGS_ENTRY ${entry})
  # No C++ runtime: nothing in the module throws or asks a type at run time,
  # and of the runtime libraries the compiler's driver adds, only what is
  # used is linked (--as-needed, -dead_strip_dylibs): none but the C library.
  # (On MSVC the root leaves CMake's /EHsc /GR off targets with SETTINGS_ENTRY.)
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

# Installing (`--strip` strips what it installs; else the debug symbols stay,
# for a distribution's debug package):
# - `cmake --install BUILD --prefix TOOL_DIR` puts every module (and the
#   Python 3 type stub settings.pyi) into the tool's own folder, beside its
#   local_settings;
# - `--component site-packages` puts each into its interpreter's
#   site-packages, with the stub package settings-stubs and the .dist-info
#   pip reads for Python 3: see SETTINGS_SITE_PACKAGES;
# - `--component wheel --prefix STAGE` lays out a wheel's contents (the
#   Python 3 modules, settings-stubs, and settings-report from
#   cmake/Report.cmake) for build_backend/.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/install" CACHE PATH "The tool's folder to install into" FORCE)
endif()
set(SETTINGS_SITE_PACKAGES "" CACHE STRING
  "Where the site-packages component installs every module (relative: under the install prefix); empty: each \
interpreter's own site-packages, or its site-packages path under a prefix given at install time")
# The site-packages destination is chosen at install time, where the prefix
# is known: an install prefix other than the configured one (the tool's
# folder) puts the module under it at the interpreter's own relative path.
set(strip "")
if(CMAKE_STRIP)
  set(strip "${CMAKE_STRIP}")
  if(APPLE)
    list(APPEND strip -x)  # a module's exported entry stays
  endif()
endif()
install(CODE "
function(settings_site_packages platlib relative out)
  set(destination \"${SETTINGS_SITE_PACKAGES}\")
  if(NOT destination)
    set(destination \"\${platlib}\")
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
      set(destination \"\${relative}\")
    endif()
  endif()
  if(NOT IS_ABSOLUTE \"\${destination}\")
    set(destination \"\${CMAKE_INSTALL_PREFIX}/\${destination}\")
  endif()
  set(\${out} \"\${destination}\" PARENT_SCOPE)
endfunction()
function(settings_install_site_packages file platlib relative subfolder rename)
  settings_site_packages(\"\${platlib}\" \"\${relative}\" destination)
  set(destination \"\${destination}\${subfolder}\")
  file(INSTALL DESTINATION \"\${destination}\" TYPE FILE FILES \"\${file}\" RENAME \"\${rename}\")
  if(CMAKE_INSTALL_DO_STRIP AND NOT rename MATCHES \"[.]pyi$\" AND NOT \"${strip}\" STREQUAL \"\")
    execute_process(COMMAND ${strip} \"\$ENV{DESTDIR}\${destination}/\${rename}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"Cannot strip \$ENV{DESTDIR}\${destination}/\${rename}\")
    endif()
  endif()
endfunction()
# The distribution's .dist-info beside what a Python 3 got (FILES, relative
# to its site-packages), so that pip lists it and uninstalls it: written by
# build_backend/, the one home of the metadata, in that Python.
function(settings_write_dist_info interpreter platlib relative)
  settings_site_packages(\"\${platlib}\" \"\${relative}\" destination)
  execute_process(COMMAND \"\${interpreter}\" -s -E \"${CMAKE_SOURCE_DIR}/build_backend/settings_build.py\" dist-info
                          \"\$ENV{DESTDIR}\${destination}\" \${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"Cannot write the .dist-info in \$ENV{DESTDIR}\${destination}\")
  endif()
endfunction()" COMPONENT site-packages EXCLUDE_FROM_ALL)

function(settings_install_module target interpreter python3 platlib relative)
  install(TARGETS ${target} LIBRARY DESTINATION . COMPONENT tool)
  install(CODE "settings_install_site_packages(\"$<TARGET_FILE:${target}>\" \"${platlib}\" \"${relative}\" \"\" \
\"$<TARGET_FILE_NAME:${target}>\")" COMPONENT site-packages EXCLUDE_FROM_ALL)
  if(python3)
    install(CODE "settings_install_site_packages(\"${SETTINGS_STUB}\" \"${platlib}\" \"${relative}\" /settings-stubs \
__init__.pyi)" COMPONENT site-packages EXCLUDE_FROM_ALL)
    install(CODE "settings_write_dist_info(\"${interpreter}\" \"${platlib}\" \"${relative}\" \
\"$<TARGET_FILE_NAME:${target}>\" settings-stubs/__init__.pyi)" COMPONENT site-packages EXCLUDE_FROM_ALL)
    install(TARGETS ${target} LIBRARY DESTINATION . COMPONENT wheel EXCLUDE_FROM_ALL)
  endif()
endfunction()

# Every module built, as its target; each carries what the build knows of
# its interpreter as properties: SETTINGS_LABEL (py311), SETTINGS_INTERPRETER,
# SETTINGS_PYTHON_VERSION (3.11), SETTINGS_PYTHON_BUILD (release or debug),
# SETTINGS_MODULE_DIR, SETTINGS_INCLUDE, SETTINGS_LIBPYTHON and SETTINGS_ENTRY.
set(SETTINGS_MODULE_TARGETS "")
# The same for settings-report (cmake/Report.cmake) and its tests.
# The report names a Python by its version alone: a debug or free-threaded
# interpreter's module is among these only where no release build of its
# version is built for (a wheel's build for that interpreter alone).
set(SETTINGS_PYTHONS "")  # label;interpreter;module-dir triples
set(SETTINGS_REPORT_PYTHONS "")  # the same, as C++ initialisers for settings-report
set(SETTINGS_REPORT_VERSIONS "")  # how settings-report names each (--python)
set(SETTINGS_SHOW_PYTHON "")  # the one `show` loads through: 2.7, else the newest 3.x
set(SETTINGS_PYTHON3_MODULES FALSE)

# settings_report_python(REPORT_NAME LABEL INTERPRETER DIR VERSION): a module
# for the report.
macro(settings_report_python report_name label interpreter dir version)
  list(APPEND SETTINGS_PYTHONS "${label}" "${interpreter}" "${dir}")
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"${report_name}\", \"${interpreter}\", \"${dir}\"},\n")
  list(APPEND SETTINGS_REPORT_VERSIONS ${report_name})
  if(NOT show_version STREQUAL "2.7" AND (${version} STREQUAL "2.7" OR ${version} VERSION_GREATER show_version))
    set(show_version ${version})
    set(SETTINGS_SHOW_PYTHON ${report_name})
  endif()
endmacro()
set(other_abis "")  # report-name|label|interpreter|dir|version of each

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
  # Labels tell implementations and ABIs apart: py311 and python3.11 for
  # CPython, py311d and python3.11d for its debug build (Debian's python3.11d),
  # py314t for a free-threaded build, pypy39 and pypy3.9 for PyPy.
  set(name ${python_IMPLEMENTATION})
  set(short ${python_IMPLEMENTATION})
  set(report_name "${python_IMPLEMENTATION}${python_VERSION}")
  if(python_IMPLEMENTATION STREQUAL "cpython")
    set(name python)
    set(short py)
    set(report_name ${python_VERSION})
  endif()
  set(abi "")
  if(python_FREE_THREADED)
    set(abi t)
  endif()
  if(python_BUILD STREQUAL "debug")
    string(APPEND abi d)
  endif()
  string(REPLACE "." "" label "${short}${python_VERSION}${abi}")
  set(problem "")
  if(NOT python_VERSION MATCHES "^(2\\.7|3\\.[0-9]+)$")
    set(problem "${interpreter} cannot be asked for its headers, or is no Python 2.7 or 3.x")
  elseif(NOT python_IMPLEMENTATION STREQUAL "cpython")
    # It reads CPython's own thread state for the record of the handled exception.
    set(problem "${name}${python_VERSION} at ${interpreter} is not CPython, whose interface the module is built on")
  elseif(NOT EXISTS "${python_INCLUDE}/Python.h")
    set(problem "${name}${python_VERSION}${abi} at ${interpreter} has no headers in ${python_INCLUDE} (Debian's are \
in python${python_VERSION}-dev, a debug build's in python${python_VERSION}-dbg)")
  elseif(TARGET settings_${label})
    set(problem "${interpreter} is a second ${name}${python_VERSION}${abi}")
  endif()
  if(problem AND named)
    message(FATAL_ERROR "${problem}: leave it out of SETTINGS_PYTHON_INTERPRETERS.")
  elseif(problem)
    list(APPEND passed_over "${problem}")
    continue()
  endif()

  set(dir ${CMAKE_BINARY_DIR}/${name}${python_VERSION}${abi})
  # 2.7 also finds a module `settings` as settingsmodule.so, a name no
  # Python 3 looks for: in the tool's folder, a Python 3 built for by no
  # module there finds none, not the 2.7 one.
  set(entry PyInit_settings)
  set(output_name settings)
  set(python3 TRUE)
  if(python_VERSION VERSION_LESS 3)
    set(entry initsettings)
    set(output_name settingsmodule)
    set(python3 FALSE)
  endif()
  settings_add_module(settings_${label} ${entry} ${output_name} ${dir} "${python_INCLUDE}" "${python_SUFFIX}"
                      "${python_IMPORT_LIBRARY}" ${python_BUILD})
  set_target_properties(settings_${label} PROPERTIES SETTINGS_LABEL ${label} SETTINGS_INTERPRETER "${interpreter}"
    SETTINGS_PYTHON_VERSION ${python_VERSION} SETTINGS_PYTHON_BUILD ${python_BUILD} SETTINGS_MODULE_DIR "${dir}"
    SETTINGS_INCLUDE "${python_INCLUDE}" SETTINGS_LIBPYTHON "${python_LIBPYTHON}")
  if(WIN32 AND python_FREE_THREADED)
    # Windows' headers serve both builds, so the free-threaded one is named.
    target_compile_definitions(settings_${label} PRIVATE Py_GIL_DISABLED=1)
  endif()
  list(APPEND SETTINGS_MODULE_TARGETS settings_${label})
  # One type stub (SETTINGS_STUB) serves every Python 3 module, beside them
  # wherever they go.
  settings_install_module(settings_${label} "${interpreter}" ${python3} "${python_PLATLIB}"
                          "${python_PLATLIB_RELATIVE}")
  if(python3)
    set(SETTINGS_PYTHON3_MODULES TRUE)
  endif()
  message(STATUS "Module for ${name}${python_VERSION}${abi}: ${interpreter}")
  if(abi)
    list(APPEND other_abis "${report_name}|${label}|${interpreter}|${dir}|${python_VERSION}")
    continue()
  endif()
  settings_report_python(${report_name} ${label} "${interpreter}" "${dir}" ${python_VERSION})
endforeach()
foreach(other ${other_abis})
  string(REPLACE "|" ";" other "${other}")
  list(GET other 0 report_name)
  if(NOT report_name IN_LIST SETTINGS_REPORT_VERSIONS)
    list(GET other 1 label)
    list(GET other 2 interpreter)
    list(GET other 3 dir)
    list(GET other 4 version)
    settings_report_python(${report_name} ${label} "${interpreter}" "${dir}" ${version})
  endif()
endforeach()

if(SETTINGS_PYTHON3_MODULES)
  install(FILES ${SETTINGS_STUB} DESTINATION . COMPONENT tool)
  install(FILES ${SETTINGS_STUB} DESTINATION settings-stubs RENAME __init__.pyi COMPONENT wheel EXCLUDE_FROM_ALL)
endif()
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

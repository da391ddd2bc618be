# settings-report, over the modules this build makes that it serves
# (SETTINGS_REPORT_MODULES, from Interpreters.cmake). It runs an interpreter
# as a child process the POSIX way. Three links of one report: settings-report
# in the build tree knows the build's modules and their interpreters, and runs
# the build's probe; the one `cmake --install` puts in BINDIR holds no path of
# the build, and inspects the modules installed in its prefix (the tool's
# folder), else those its interpreter imports; the wheel's is that one, but
# that it never takes its prefix for a tool's folder. Both installed ones run
# the probe installed in DATADIR/settings-report, found from their own place.
if(NOT SETTINGS_REPORT_MODULES OR NOT UNIX)
  return()
endif()
option(SETTINGS_REPORT "Build settings-report" ON)
if(NOT SETTINGS_REPORT)
  message(STATUS "settings-report is not built: SETTINGS_REPORT is OFF")
  return()
endif()
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  message(STATUS "settings-report is not built: it needs nlohmann_json (Debian: nlohmann-json3-dev, which tools/setup installs)")
  return()
endif()
include(GNUInstallDirs)
# The probe, the package tools/report/probe, as the build makes it: copied
# into SETTINGS_REPORT_PROBE_DIR (the folder that holds it) with the
# protocol (tools/report/protocol.h) written out as its module protocol.py
# (SETTINGS_REPORT_PROTOCOL_PY), checked by check_probe.py, and compiled by
# every interpreter built for, which then reads its bytecode. The protocol
# is written out as the JSON Schema of the --json document too
# (SETTINGS_REPORT_SCHEMA), installed beside the report. The package is made
# anew each time, so that no module removed from the source lingers in it.
add_executable(export-protocol tools/report/export_protocol.cpp)
target_link_libraries(export-protocol PRIVATE settings_headers nlohmann_json::nlohmann_json)
target_include_directories(export-protocol PRIVATE tools)
set(SETTINGS_REPORT_PROBE_PACKAGE settings-report-probe)
set(SETTINGS_REPORT_PROBE_DIR ${CMAKE_BINARY_DIR}/report)
set(probe_package ${SETTINGS_REPORT_PROBE_DIR}/${SETTINGS_REPORT_PROBE_PACKAGE})
set(SETTINGS_REPORT_PROTOCOL_PY ${probe_package}/protocol.py)
set(SETTINGS_REPORT_SCHEMA ${CMAKE_BINARY_DIR}/generated/report_document.schema.json)
# The document's table, for the report's tests.
set(SETTINGS_REPORT_TABLES ${CMAKE_BINARY_DIR}/generated/report_tables.py)
file(GLOB probe_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/report/probe/*.py)
set(probe_check ${CMAKE_SOURCE_DIR}/tools/report/check_probe.py)
list(GET SETTINGS_REPORT_MODULES 0 first)
get_target_property(check_python ${first} SETTINGS_INTERPRETER)
# Each interpreter once, in the order built; those of 3.7 on compile bytecode
# checked by its source's hash, which stays valid however an install or pip
# sets the files' times; 2.7 and 3.6 have only the times to check by.
set(probe_compiles "")
set(probe_compilers "")
foreach(module ${SETTINGS_MODULE_TARGETS})
  get_target_property(interpreter ${module} SETTINGS_INTERPRETER)
  get_target_property(version ${module} SETTINGS_PYTHON_VERSION)
  if(interpreter IN_LIST probe_compilers)
    continue()
  endif()
  list(APPEND probe_compilers ${interpreter})
  set(mode "")
  if(version VERSION_GREATER_EQUAL 3.7)
    set(mode --invalidation-mode checked-hash)
  endif()
  # -d: the file the bytecode names is the package's, not the build's.
  list(APPEND probe_compiles COMMAND ${interpreter} -m compileall -q ${mode} -d ${SETTINGS_REPORT_PROBE_PACKAGE}
       ${probe_package})
endforeach()
set(probe_stamp ${CMAKE_BINARY_DIR}/generated/report_probe.stamp)
add_custom_command(OUTPUT ${probe_stamp} ${SETTINGS_REPORT_SCHEMA} ${SETTINGS_REPORT_TABLES}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${probe_package}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${probe_package} ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -E copy ${probe_sources} ${probe_package}
  COMMAND export-protocol python ${SETTINGS_REPORT_PROTOCOL_PY}
  COMMAND export-protocol tables ${SETTINGS_REPORT_TABLES}
  COMMAND export-protocol schema ${SETTINGS_REPORT_SCHEMA}
  COMMAND ${check_python} -B ${probe_check} ${probe_package}
  ${probe_compiles}
  COMMAND ${CMAKE_COMMAND} -E touch ${probe_stamp}
  DEPENDS export-protocol ${probe_sources} ${probe_check}
  COMMENT "Making settings-report's probe: its package with the protocol's module, checked and compiled"
  VERBATIM)
add_custom_target(report_probe ALL DEPENDS ${probe_stamp} ${SETTINGS_REPORT_SCHEMA})
# Where an installed report finds the probe and the tool's folder: relative
# to the folder the program lies in, by one rule for the tool's install and
# the wheel's (whose scripts pip puts in the scheme's bin and whose data under
# the scheme's prefix: BINDIR/../DATADIR/settings-report).
set(probe_destination ${CMAKE_INSTALL_DATADIR}/settings-report)
file(RELATIVE_PATH probe_from_program /${CMAKE_INSTALL_BINDIR} /${probe_destination})
file(RELATIVE_PATH prefix_from_program /${CMAKE_INSTALL_BINDIR} /)
foreach(component tool wheel)
  set(exclude "")
  if(component STREQUAL "wheel")
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${SETTINGS_REPORT_SCHEMA} DESTINATION ${probe_destination} COMPONENT ${component} ${exclude})
  install(DIRECTORY ${probe_package} DESTINATION ${probe_destination} COMPONENT ${component} ${exclude})
endforeach()

# The project's version, for --version; a project() without a VERSION leaves it empty.
set(SETTINGS_REPORT_VERSION "${PROJECT_VERSION}")
if(NOT SETTINGS_REPORT_VERSION)
  set(SETTINGS_REPORT_VERSION "(unversioned)")
endif()
configure_file(${CMAKE_SOURCE_DIR}/tools/report/config.h.in ${CMAKE_BINARY_DIR}/generated/report_config.h @ONLY)
# The table of modules, and their versions, from their records.
set(SETTINGS_REPORT_PYTHONS "")
set(SETTINGS_REPORT_VERSIONS "")
foreach(module ${SETTINGS_REPORT_MODULES})
  foreach(field REPORT_NAME INTERPRETER MODULE_DIR)
    get_target_property(${field} ${module} SETTINGS_${field})
  endforeach()
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"${REPORT_NAME}\", \"${INTERPRETER}\", \"${MODULE_DIR}\"},\n")
  get_filename_component(program ${INTERPRETER} NAME)
  string(APPEND SETTINGS_REPORT_VERSIONS "{\"${REPORT_NAME}\", \"${program}\"}, ")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/tools/report/modules.h.in ${CMAKE_BINARY_DIR}/generated/report_modules.h @ONLY)

# All but the choice of a module, which is compiled once for each link.
add_library(settings_report_parts OBJECT
  tools/report/settings_report.cpp tools/report/options.cpp tools/report/terminal.cpp tools/report/request.cpp
  tools/report/shape.cpp tools/report/exchange.cpp tools/report/judge.cpp tools/report/render.cpp tools/report/run.cpp)
target_include_directories(settings_report_parts PUBLIC ${CMAKE_BINARY_DIR}/generated tools)
target_link_libraries(settings_report_parts PUBLIC settings_core nlohmann_json::nlohmann_json)
# The report runs the probe the build makes.
add_dependencies(settings_report_parts report_probe)

# On Linux the report is one static position-independent program (glibc's
# -static-pie): it needs no libstdc++, libgcc_s nor any glibc symbol version
# of the machine it runs on, so that a wheel carrying it fits the oldest
# manylinux policy the module does, and an install copied to another machine
# runs there. What static glibc gives up (NSS lookups of users and hosts,
# iconv's modules, dlopen) is nothing the report calls. The sanitizer build
# keeps the ordinary link (its runtimes are shared libraries); a distribution
# that links against its own libraries sets SETTINGS_REPORT_STATIC=OFF. A
# cross toolchain names in SETTINGS_STATIC_LINK_OPTIONS what a static link
# needs of it besides (debian-root.cmake: the root's own C library).
set(static_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT SETTINGS_SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie ${SETTINGS_STATIC_LINK_OPTIONS})
  check_cxx_source_compiles("#include <string>\nint main(int count, char**) { return std::to_string(count).size() == 9; }"
                            SETTINGS_STATIC_PIE_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(static_default ${SETTINGS_STATIC_PIE_LINKS})
endif()
option(SETTINGS_REPORT_STATIC "Link settings-report statically (-static-pie, Linux)" ${static_default})
if(SETTINGS_REPORT_STATIC AND SETTINGS_SANITIZE)
  message(FATAL_ERROR "SETTINGS_REPORT_STATIC and SETTINGS_SANITIZE exclude each other: the sanitizers' runtimes are shared libraries")
endif()
set_target_properties(settings_report_parts PROPERTIES POSITION_INDEPENDENT_CODE ON)

# settings_report_link(TARGET LINK): a link of the report; LINK is build
# (the build's probe, built as TARGET) or the installed one it is, installed
# (the tool's) or wheel, built as LINK/settings-report in the build folder,
# running the probe installed at its place relative to the program.
function(settings_report_link target link)
  add_executable(${target} tools/report/launch.cpp)
  target_link_libraries(${target} PRIVATE settings_report_parts)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(SETTINGS_REPORT_STATIC)
    target_link_options(${target} PRIVATE -static-pie ${SETTINGS_STATIC_LINK_OPTIONS})
  endif()
  if(link STREQUAL "build")
    target_compile_definitions(${target} PRIVATE "SETTINGS_REPORT_PROBE=\"${SETTINGS_REPORT_PROBE_DIR}\"")
    return()
  endif()
  string(TOUPPER ${link} kind)
  target_compile_definitions(${target} PRIVATE "SETTINGS_REPORT_PROBE=\"${probe_from_program}\""
                             "SETTINGS_REPORT_PREFIX=\"${prefix_from_program}\"" SETTINGS_REPORT_${kind})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME settings-report
                        RUNTIME_OUTPUT_DIRECTORY "$<1:${CMAKE_BINARY_DIR}/${link}>")
endfunction()

settings_report_link(settings-report build)
settings_report_link(settings-report-installed installed)
install(TARGETS settings-report-installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

# The man page, settings-report.1, made from --help by help2man
# (ManPage.cmake), where help2man is and the report runs where it is built.
find_program(SETTINGS_HELP2MAN help2man)
if(SETTINGS_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(man_page ${CMAKE_BINARY_DIR}/generated/settings-report.1)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${SETTINGS_HELP2MAN} -DPROGRAM=$<TARGET_FILE:settings-report>
            -DPAGE=${man_page} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS settings-report ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Making settings-report's man page from its --help"
    VERBATIM)
  add_custom_target(report_man_page ALL DEPENDS ${man_page})
  # Where the page installs under the prefix, for the tests.
  set(SETTINGS_REPORT_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/settings-report.1)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
elseif(CMAKE_CROSSCOMPILING)
  message(STATUS "settings-report's man page is not made: help2man runs the report, which a cross build cannot")
else()
  message(STATUS "settings-report's man page is not made: it needs help2man (Debian: help2man, which tools/setup installs)")
endif()

# A wheel (build_backend/) carries the program itself as its script, which
# pip installs as it is into the scheme's bin (the wheel's scripts), with the
# probe and the schema in its data; it runs the Python the wheel was built
# for, beside it where pip installed into a venv.
settings_report_link(settings-report-wheel wheel)
install(TARGETS settings-report-wheel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT wheel EXCLUDE_FROM_ALL)

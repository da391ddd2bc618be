# settings-report, over the modules this build makes that it serves
# (SETTINGS_REPORT_MODULES, from Interpreters.cmake). It runs an interpreter
# as a child process the POSIX way. Two links of one report: settings-report
# in the build tree knows the build's modules and their interpreters; the one
# `cmake --install BUILD --prefix TOOL_DIR` puts in TOOL_DIR/bin holds no path
# of the build, and inspects the modules installed in TOOL_DIR.
if(NOT SETTINGS_REPORT_MODULES OR NOT UNIX)
  return()
endif()
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  message(STATUS "settings-report is not built: it needs nlohmann_json (Debian: nlohmann-json3-dev, which tools/setup installs)")
  return()
endif()
# The protocol (tools/report/protocol.h) written out: as the probe's part
# that holds it (SETTINGS_REPORT_PROTOCOL_PY, which the join takes), and as
# the JSON Schema of the --json document (SETTINGS_REPORT_SCHEMA), installed
# beside the report.
add_executable(export-protocol tools/report/export_protocol.cpp)
target_link_libraries(export-protocol PRIVATE settings_headers nlohmann_json::nlohmann_json)
target_include_directories(export-protocol PRIVATE tools)
set(SETTINGS_REPORT_PROTOCOL_PY ${CMAKE_BINARY_DIR}/generated/report_protocol.py)
set(SETTINGS_REPORT_SCHEMA ${CMAKE_BINARY_DIR}/generated/report_document.schema.json)
add_custom_command(OUTPUT ${SETTINGS_REPORT_PROTOCOL_PY} ${SETTINGS_REPORT_SCHEMA}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND export-protocol python ${SETTINGS_REPORT_PROTOCOL_PY}
  COMMAND export-protocol schema ${SETTINGS_REPORT_SCHEMA}
  DEPENDS export-protocol
  COMMENT "Exporting settings-report's protocol for its probe, and the schema of its --json document")
add_custom_target(report_protocol ALL DEPENDS ${SETTINGS_REPORT_PROTOCOL_PY} ${SETTINGS_REPORT_SCHEMA})
install(FILES ${SETTINGS_REPORT_SCHEMA} DESTINATION ${CMAKE_INSTALL_DATADIR}/settings-report COMPONENT tool)

# The probe: its parts and the protocol's generated part, joined into one
# script by join_probe.py, which checks what each part declares it takes from
# the others (it fails the build on a name used and not declared). It runs
# under the first interpreter built for, 2.7 or 3.
file(GLOB probe_parts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/report/probe/*.py)
list(GET SETTINGS_REPORT_MODULES 0 first)
get_target_property(join_python ${first} SETTINGS_INTERPRETER)
set(SETTINGS_REPORT_PROBE_SCRIPT ${CMAKE_BINARY_DIR}/generated/report_probe.py)
set(SETTINGS_REPORT_JOIN ${CMAKE_SOURCE_DIR}/tools/report/join_probe.py)
add_custom_command(
  OUTPUT ${SETTINGS_REPORT_PROBE_SCRIPT} ${CMAKE_BINARY_DIR}/generated/report_probe.h
  COMMAND ${join_python} -B ${SETTINGS_REPORT_JOIN} ${SETTINGS_REPORT_PROBE_SCRIPT}
          ${CMAKE_BINARY_DIR}/generated/report_probe.h main protocol=${SETTINGS_REPORT_PROTOCOL_PY} ${probe_parts}
  DEPENDS ${SETTINGS_REPORT_JOIN} ${SETTINGS_REPORT_PROTOCOL_PY} ${probe_parts}
  COMMENT "Joining settings-report's probe"
  VERBATIM)
# The parts, the protocol's named as the join names it, joined by ":", for
# the probe's own tests.
string(REPLACE ";" ":" SETTINGS_REPORT_PROBE_PARTS "protocol=${SETTINGS_REPORT_PROTOCOL_PY};${probe_parts}")
# The project's version, for --version; a project() without a VERSION leaves it empty.
set(SETTINGS_REPORT_VERSION "${PROJECT_VERSION}")
if(NOT SETTINGS_REPORT_VERSION)
  set(SETTINGS_REPORT_VERSION "(unversioned)")
endif()
configure_file(${CMAKE_SOURCE_DIR}/tools/report/config.h.in ${CMAKE_BINARY_DIR}/generated/report_config.h @ONLY)
# The table of modules, from their records.
set(SETTINGS_REPORT_PYTHONS "")
foreach(module ${SETTINGS_REPORT_MODULES})
  foreach(field REPORT_NAME INTERPRETER MODULE_DIR)
    get_target_property(${field} ${module} SETTINGS_${field})
  endforeach()
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"${REPORT_NAME}\", \"${INTERPRETER}\", \"${MODULE_DIR}\"},\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/tools/report/modules.h.in ${CMAKE_BINARY_DIR}/generated/report_modules.h @ONLY)

# All but the choice of a module, which is compiled once for each link.
add_library(settings_report_parts OBJECT
  tools/report/settings_report.cpp tools/report/options.cpp tools/report/terminal.cpp tools/report/request.cpp
  tools/report/shape.cpp tools/report/exchange.cpp tools/report/judge.cpp tools/report/render.cpp tools/report/run.cpp)
target_include_directories(settings_report_parts PUBLIC ${CMAKE_BINARY_DIR}/generated tools)
target_link_libraries(settings_report_parts PUBLIC settings_core nlohmann_json::nlohmann_json)
# The joined probe, which report_config.h includes. Its protocol part is
# exported by report_protocol first: two targets that each ran that export
# could run it at once.
target_sources(settings_report_parts PRIVATE ${CMAKE_BINARY_DIR}/generated/report_probe.h)
add_dependencies(settings_report_parts report_protocol)

add_executable(settings-report tools/report/launch.cpp)
target_link_libraries(settings-report PRIVATE settings_report_parts)

add_executable(settings-report-installed tools/report/launch.cpp)
target_link_libraries(settings-report-installed PRIVATE settings_report_parts)
target_compile_definitions(settings-report-installed PRIVATE SETTINGS_REPORT_INSTALLED)
set_target_properties(settings-report-installed PROPERTIES OUTPUT_NAME settings-report
                                                           RUNTIME_OUTPUT_DIRECTORY "$<1:${CMAKE_BINARY_DIR}/installed>")
install(TARGETS settings-report-installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

# A wheel (build_backend/) carries the installed report too: in site-packages
# beside the module, in a folder that is no package (settings-report/), from
# which it finds the module in the folder above; and as the script pip puts on
# PATH (bin/, the wheel's scripts), which runs it for the Python pip installed
# it for.
install(TARGETS settings-report-installed RUNTIME DESTINATION settings-report COMPONENT wheel EXCLUDE_FROM_ALL)
install(PROGRAMS tools/pip_settings_report.py DESTINATION bin RENAME settings-report COMPONENT wheel
        EXCLUDE_FROM_ALL)

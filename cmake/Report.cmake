# settings-report, over every module this build makes (SETTINGS_PYTHONS and
# SETTINGS_REPORT_PYTHONS, from PythonModules.cmake). It runs an interpreter
# as a child process the POSIX way. Installed with the tool: `cmake --install
# BUILD --prefix TOOL_DIR` puts it in TOOL_DIR/bin, beside the modules it
# inspects there.
if(NOT SETTINGS_PYTHONS OR NOT UNIX)
  return()
endif()
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  message(STATUS "settings-report is not built: it needs nlohmann_json (Debian: nlohmann-json3-dev, which tools/setup installs)")
  return()
endif()
# The probe is its modules joined in this order into one script: each uses
# the names of those before it.
set(SETTINGS_REPORT_PROBE "")
set(probe_parts "")
foreach(part channel escaping secrets inspect main)
  set(part_file ${CMAKE_SOURCE_DIR}/tools/report/probe/${part}.py)
  list(APPEND probe_parts ${part_file})
  file(READ ${part_file} part_text)
  string(APPEND SETTINGS_REPORT_PROBE "${part_text}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part_file})
endforeach()
# Their files, in order and joined by ":", for the probe's own tests.
string(REPLACE ";" ":" SETTINGS_REPORT_PROBE_PARTS "${probe_parts}")
configure_file(${CMAKE_SOURCE_DIR}/tools/report/config.h.in ${CMAKE_BINARY_DIR}/generated/report_config.h @ONLY)

add_executable(settings-report tools/report/settings_report.cpp tools/report/launch.cpp tools/report/run.cpp)
target_include_directories(settings-report PRIVATE ${CMAKE_BINARY_DIR}/generated tools)
target_link_libraries(settings-report PRIVATE settings_core nlohmann_json::nlohmann_json)
install(TARGETS settings-report RUNTIME DESTINATION bin COMPONENT tool)

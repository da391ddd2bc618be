# settings-report, over every module this build makes (SETTINGS_PYTHONS and
# SETTINGS_REPORT_PYTHONS, from PythonModules.cmake). It runs an interpreter
# as a child process the POSIX way. Two links of one report: settings-report
# in the build tree knows the build's modules and their interpreters; the one
# `cmake --install BUILD --prefix TOOL_DIR` puts in TOOL_DIR/bin holds no path
# of the build, and inspects the modules installed in TOOL_DIR.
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
# The project's version, for --version; a project() without a VERSION leaves it empty.
set(SETTINGS_REPORT_VERSION "${PROJECT_VERSION}")
if(NOT SETTINGS_REPORT_VERSION)
  set(SETTINGS_REPORT_VERSION "(unversioned)")
endif()
configure_file(${CMAKE_SOURCE_DIR}/tools/report/config.h.in ${CMAKE_BINARY_DIR}/generated/report_config.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/tools/report/modules.h.in ${CMAKE_BINARY_DIR}/generated/report_modules.h @ONLY)

# All but the choice of a module, which is compiled once for each link.
add_library(settings_report_parts OBJECT tools/report/settings_report.cpp tools/report/run.cpp)
target_include_directories(settings_report_parts PUBLIC ${CMAKE_BINARY_DIR}/generated tools)
target_link_libraries(settings_report_parts PUBLIC settings_core nlohmann_json::nlohmann_json)

add_executable(settings-report tools/report/launch.cpp)
target_link_libraries(settings-report PRIVATE settings_report_parts)

add_executable(settings-report-installed tools/report/launch.cpp)
target_link_libraries(settings-report-installed PRIVATE settings_report_parts)
target_compile_definitions(settings-report-installed PRIVATE SETTINGS_REPORT_INSTALLED)
set_target_properties(settings-report-installed PROPERTIES OUTPUT_NAME settings-report
                                                           RUNTIME_OUTPUT_DIRECTORY "$<1:${CMAKE_BINARY_DIR}/installed>")
install(TARGETS settings-report-installed RUNTIME DESTINATION bin COMPONENT tool)

# A wheel (build_backend/) carries the installed report too: in site-packages
# beside the module, in a folder that is no package (settings-report/), from
# which it finds the module in the folder above; and as the script pip puts on
# PATH (bin/, the wheel's scripts), which runs it for the Python pip installed
# it for.
install(TARGETS settings-report-installed RUNTIME DESTINATION settings-report COMPONENT wheel EXCLUDE_FROM_ALL)
install(PROGRAMS tools/pip_settings_report.py DESTINATION bin RENAME settings-report COMPONENT wheel
        EXCLUDE_FROM_ALL)

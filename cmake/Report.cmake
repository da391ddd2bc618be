# settings-report, over every module this build makes (SETTINGS_PYTHONS, from
# PythonModules.cmake), installed with the tool: `cmake --install BUILD
# --prefix TOOL_DIR` puts it in TOOL_DIR/bin, beside the modules it inspects.
if(NOT SETTINGS_PYTHONS)
  return()
endif()
find_package(nlohmann_json 3 REQUIRED)

# The modules built, as C++ initialisers: {"3.11", interpreter, folder}.
set(SETTINGS_REPORT_PYTHONS "")
set(pythons ${SETTINGS_PYTHONS})
while(pythons)
  list(POP_FRONT pythons label interpreter module_dir)
  string(REGEX REPLACE "^py([0-9])([0-9]+)$" "\\1.\\2" version "${label}")
  string(APPEND SETTINGS_REPORT_PYTHONS "    {\"${version}\", \"${interpreter}\", \"${module_dir}\"},\n")
endwhile()
file(READ ${CMAKE_SOURCE_DIR}/tools/report_probe.py SETTINGS_REPORT_PROBE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/report_probe.py)
configure_file(${CMAKE_SOURCE_DIR}/tools/report_config.h.in ${CMAKE_BINARY_DIR}/generated/report_config.h @ONLY)

add_executable(settings-report tools/settings_report.cpp tools/report_python.cpp tools/report_run.cpp)
target_include_directories(settings-report PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(settings-report PRIVATE settings_core nlohmann_json::nlohmann_json)
install(TARGETS settings-report RUNTIME DESTINATION bin COMPONENT tool)

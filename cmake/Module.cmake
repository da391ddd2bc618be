# settings_build_module(TARGET): the module built from the one binding
# source against one interpreter's headers, from the record its target
# holds (cmake/Interpreters.cmake): its include folder, suffix, ABI, entry.

# _FORTIFY_SOURCE where the build's own flags leave it out: a distribution's
# (dpkg-buildflags' -D_FORTIFY_SOURCE=3, in CXXFLAGS as debhelper passes its
# CPPFLAGS) must not be redefined. A Debug build has none: the checks need
# optimisation.
set(SETTINGS_FORTIFY "")
foreach(config ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  string(TOUPPER "${config}" upper)
  if(NOT upper STREQUAL "DEBUG" AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "_FORTIFY_SOURCE")
    list(APPEND SETTINGS_FORTIFY "$<$<CONFIG:${config}>:-D_FORTIFY_SOURCE=2>")
  endif()
endforeach()

function(settings_build_module target)
  foreach(field INCLUDE SUFFIX PYTHON_BUILD FREE_THREADED IMPORT_LIBRARY ENTRY MODULE_NAME MODULE_DIR)
    get_target_property(${field} ${target} SETTINGS_${field})
  endforeach()
  target_include_directories(${target} SYSTEM PRIVATE ${INCLUDE})
  # Debian's debug headers (python3.11d/) are links to the release ones beside
  # their own pyconfig.h; GCC resolves a system header's links, and would find
  # the release pyconfig.h next to Python.h.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-canonical-system-headers>)
  if(PYTHON_BUILD STREQUAL "debug")
    # The interpreter's own assertions in its headers, as its own extension
    # modules have them.
    target_compile_options(${target} PRIVATE -UNDEBUG)
  endif()
  if(WIN32 AND FREE_THREADED)
    # Windows' headers serve both builds, so the free-threaded one is named.
    target_compile_definitions(${target} PRIVATE Py_GIL_DISABLED=1)
  endif()
  target_link_libraries(${target} PRIVATE settings_headers)
  # The generator expression keeps multi-configuration generators from
  # adding a folder per configuration.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${MODULE_NAME} SUFFIX "${SUFFIX}"
                                             LIBRARY_OUTPUT_DIRECTORY "$<1:${MODULE_DIR}>")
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
      target_compile_options(${target} PRIVATE ${SETTINGS_FORTIFY})
    endif()
  endif()
  # The host's own symbols, as FindPython's Python::Module provides them: on
  # ELF systems the process that loads the module has them, macOS looks them
  # up at load time, Windows links the interpreter's import library.
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-undefined,dynamic_lookup" "LINKER:-dead_strip_dylibs")
  elseif(WIN32)
    get_filename_component(libs ${IMPORT_LIBRARY} DIRECTORY)
    target_link_directories(${target} PRIVATE ${libs})
    target_link_libraries(${target} PRIVATE ${IMPORT_LIBRARY})
  endif()
  if(SETTINGS_ELF)
    set(SETTINGS_ENTRY ${ENTRY})
    set(map "${CMAKE_BINARY_DIR}/exports-${target}.map")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/exports.map.in ${map} @ONLY)
    target_link_options(${target} PRIVATE "LINKER:--as-needed" "LINKER:--version-script=${map}"
                        "LINKER:-z,relro,-z,now" "LINKER:-z,noexecstack")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# Cross-builds for a Debian root of another architecture, with Debian's
# cross compiler for it: SETTINGS_TRIPLET names the compiler
# (aarch64-linux-gnu-g++, from g++-aarch64-linux-gnu), SETTINGS_ROOT the
# root, whose python3-dev and libraries the modules are built against (it
# is the sysroot). `tools/root NAME cmake-options` gives both for its roots:
#
#   cmake -S . -B build-arm64 $(tools/root arm64 cmake-options) \
#     -DSETTINGS_PYTHON_INTERPRETERS=/usr/bin/python3
#
# The interpreters are named by their paths in the root. What the build runs
# of its own (each interpreter, asked for its facts; the exporters of the
# catalogue and the protocol) runs here through the root's dynamic loader,
# on its libraries: natively where this kernel runs that architecture
# (i686 on x86_64), else through the qemu-user that binfmt_misc hands the
# loader to.
if(NOT SETTINGS_ROOT OR NOT SETTINGS_TRIPLET)
  message(FATAL_ERROR "This toolchain needs -DSETTINGS_ROOT=/path/to/a/debian/root and -DSETTINGS_TRIPLET=aarch64-linux-gnu "
                      "(tools/root NAME cmake-options gives both)")
endif()
# CMake reads this file again for each check it compiles: these go along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SETTINGS_ROOT SETTINGS_TRIPLET)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${SETTINGS_TRIPLET}")
set(CMAKE_CXX_COMPILER ${SETTINGS_TRIPLET}-g++)
set(CMAKE_SYSROOT ${SETTINGS_ROOT})
# Libraries, headers and packages from the root; programs from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The root's library folders are named by Debian's multiarch triplet
# (i386-linux-gnu where the compiler's is i686-linux-gnu). Its dynamic
# loader lies there, under the name its architecture gives it
# (ld-linux-aarch64.so.1, ld64.so.2 on ppc64le, ld64.so.1 on s390x); the
# name a program asks for is a link to it, relative or absolute
# (/lib64/ld64.so.2), which only the root itself resolves.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
file(GLOB loader "${SETTINGS_ROOT}/lib/${multiarch}/ld*.so.[0-9]")
list(LENGTH loader loaders)
if(failed OR NOT multiarch OR NOT loaders EQUAL 1)
  message(FATAL_ERROR "${SETTINGS_ROOT} is no Debian root for ${SETTINGS_TRIPLET}-g++ (its multiarch: '${multiarch}'; "
                      "its dynamic loaders: '${loader}')")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${loader} --library-path
    "${SETTINGS_ROOT}/lib/${multiarch}:${SETTINGS_ROOT}/usr/lib/${multiarch}")

# Debian's cross compiler carries a C library of its own (libc6-dev-*-cross)
# and searches it before the sysroot's. For dynamic links the two are one:
# the same release's libc.so and libm.so. Its static libc.a is not always
# the root's: s390x's is built without static-pie support, and a -static-pie
# program that takes it with the root's rcrt1.o is never relocated and
# faults at its first load of an address. A static link (Report.cmake's)
# takes the root's start files and static libraries first, as the root's
# own compiler would. Only there: the root's folder holds links to
# /lib/... that this machine cannot follow (ppc64le's ld64.so.2, libz.so),
# which a dynamic link searching it first would trip on.
set(SETTINGS_STATIC_LINK_OPTIONS -B${SETTINGS_ROOT}/usr/lib/${multiarch}/ -L${SETTINGS_ROOT}/usr/lib/${multiarch})

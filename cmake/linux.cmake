# Builds for Linux on FRIDAY13_ARCH, one of the Debian architectures listed in
# linux-architectures.txt, with Debian's compiler for it: natively on a
# machine of that architecture, else with its cross compiler, the programs
# then running under qemu-user.

# try_compile projects read this file again and need the name too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FRIDAY13_ARCH)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/linux-architectures.txt" rows REGEX "^[a-z]")
set(known "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE " +" ";" row "${row}")
    list(GET row 0 arch)
    list(APPEND known ${arch})
    if(arch STREQUAL "${FRIDAY13_ARCH}")
        list(GET row 1 triplet)
        list(GET row 2 qemu)
    endif()
endforeach()
if(NOT DEFINED triplet)
    list(JOIN known ", " known)
    message(FATAL_ERROR "FRIDAY13_ARCH is '${FRIDAY13_ARCH}'; set it to one of: ${known}")
endif()

# Checked before CMake looks for it: a compiler that is not there would
# leave a cache of empty flags behind, which a second configure, once it is
# installed, would take as set.
find_program(compiler ${triplet}-g++ NO_CACHE)
if(NOT compiler)
    message(FATAL_ERROR "${triplet}-g++ not found: install Debian's package g++-${triplet}")
endif()
set(CMAKE_CXX_COMPILER ${compiler})
# For GoogleTest's project, which enables C as well.
set(CMAKE_C_COMPILER ${triplet}-gcc)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(host_arch STREQUAL FRIDAY13_ARCH)
    return()
endif()

set(CMAKE_SYSTEM_NAME Linux)

# The C library is Debian's libc6-dev:ARCH, the multiarch one that gets the
# security updates, not the frozen copy that comes with the cross compiler in
# /usr/TRIPLET. The compiler searches that copy first, so its header
# directory is left out of the list it would search and its start files and
# archives are found through -B first. The list is the compiler's own, so it
# follows the compiler's version.
# Debian's multiarch directories are named by its own tuple (i386-linux-gnu
# for i386, whose compiler is i686-linux-gnu-g++).
execute_process(COMMAND dpkg-architecture -a${FRIDAY13_ARCH} -qDEB_HOST_MULTIARCH
                OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
    message(FATAL_ERROR "dpkg-architecture not found: install Debian's package dpkg-dev")
endif()
if(NOT EXISTS /usr/include/${multiarch}/bits/stdio2.h OR NOT EXISTS /usr/lib/${multiarch}/libc.a)
    message(FATAL_ERROR "the C library for ${FRIDAY13_ARCH} is missing: install Debian's package "
                        "libc6-dev:${FRIDAY13_ARCH} at the version of this machine's libc6-dev")
endif()
execute_process(COMMAND ${compiler} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
       search "${search}")
string(REPLACE "\n" ";" search "${search}")
set(include_flags -nostdinc)
foreach(directory IN LISTS search)
    string(STRIP "${directory}" directory)
    file(REAL_PATH "${directory}" real)
    if(NOT real STREQUAL "/usr/${triplet}/include")
        list(APPEND include_flags -isystem "${real}")
    endif()
endforeach()
list(JOIN include_flags " " include_flags)
set(CMAKE_CXX_FLAGS_INIT "${include_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/${multiarch}/")

string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${triplet}")
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu without -L: a dynamic program then loads the architecture's own C
# library, Debian's libc6:ARCH, as it will once installed. With -L
# /usr/TRIPLET the cross toolchain's loader would read the machine's
# ld.so.cache and could load another release of the C library than its own.
# Left unset where qemu is missing: the tests then say so and fail.
find_program(FRIDAY13_QEMU ${qemu})
if(FRIDAY13_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FRIDAY13_QEMU}")
endif()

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

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(host_arch STREQUAL FRIDAY13_ARCH)
    return()
endif()

set(CMAKE_SYSTEM_NAME Linux)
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

# Builds for Linux on FRIDAY13_ARCH, a Debian architecture, with Debian's
# compiler for it: natively on a machine of that architecture, else with its
# cross compiler, the programs then running under qemu-user. What the build
# needs of the architecture, its compiler's GNU triplet (FRIDAY13_TRIPLET)
# and its qemu-user program (FRIDAY13_QEMU), comes with it: the machinery
# sets all three from its table (python3 -m ship build linux-ARCH).

# try_compile projects read this file again and need them too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FRIDAY13_ARCH FRIDAY13_TRIPLET FRIDAY13_QEMU)

foreach(variable IN ITEMS FRIDAY13_ARCH FRIDAY13_TRIPLET FRIDAY13_QEMU)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set: build for Linux in the architecture's build "
                            "environment, from the source's root, which sets it: "
                            "python3 -m ship build linux-ARCH")
    endif()
endforeach()
set(triplet ${FRIDAY13_TRIPLET})
set(qemu ${FRIDAY13_QEMU})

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

include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)
friday13_host_arch(host_arch)
if(host_arch STREQUAL FRIDAY13_ARCH)
    return()
endif()

set(CMAKE_SYSTEM_NAME Linux)

# Debian's multiarch directories are named by its own tuple (i386-linux-gnu
# for i386, whose compiler is i686-linux-gnu-g++).
execute_process(COMMAND dpkg-architecture -a${FRIDAY13_ARCH} -qDEB_HOST_MULTIARCH
                OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
    message(FATAL_ERROR "dpkg-architecture not found: install Debian's package dpkg-dev")
endif()

# The C library and the architecture's own runtime are those of Debian's
# packages for it, the ones that its release keeps updated, unpacked into a
# sysroot of the build environment (ship/environments/sysroots.py): not
# the frozen copy that comes with the cross compiler in /usr/TRIPLET. The compiler
# searches that copy first, so its header directory is left out of the list
# it would search, the machine's own headers are swapped for the sysroot's,
# and the sysroot's start files and archives are found through -B first. The
# list is the compiler's own, so it follows the compiler's version.
set(FRIDAY13_SYSROOT "/sysroot/${FRIDAY13_ARCH}" CACHE PATH
    "The ${FRIDAY13_ARCH} C library and runtime, as the build environment unpacks them")
if(NOT EXISTS "${FRIDAY13_SYSROOT}/usr/lib/${multiarch}/libc.a")
    message(FATAL_ERROR "${FRIDAY13_SYSROOT} holds no C library for ${FRIDAY13_ARCH}: build "
                        "for ${FRIDAY13_ARCH} in its environment, from the source's root: "
                        "python3 -m ship build linux-${FRIDAY13_ARCH}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FRIDAY13_SYSROOT)
execute_process(COMMAND ${compiler} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
       search "${search}")
string(REPLACE "\n" ";" search "${search}")
# Where the list names the frozen copy, or the machine's own headers, the
# sysroot's come instead (Debian 12's cross compilers name only the copy).
set(directories "")
foreach(directory IN LISTS search)
    string(STRIP "${directory}" directory)
    file(REAL_PATH "${directory}" real)
    if(real STREQUAL "/usr/${triplet}/include" OR real MATCHES "^/usr/include(/|$)")
        list(APPEND directories "${FRIDAY13_SYSROOT}/usr/include/${multiarch}"
                                "${FRIDAY13_SYSROOT}/usr/include")
    else()
        list(APPEND directories "${real}")
    endif()
endforeach()
list(REMOVE_DUPLICATES directories)
set(include_flags -nostdinc)
foreach(directory IN LISTS directories)
    list(APPEND include_flags -isystem "${directory}")
endforeach()
list(JOIN include_flags " " include_flags)
set(CMAKE_CXX_FLAGS_INIT "${include_flags}")
# --sysroot lets the linker find what the C library's linker scripts name.
set(CMAKE_SYSROOT_LINK "${FRIDAY13_SYSROOT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${FRIDAY13_SYSROOT}/usr/lib/${multiarch}/")

string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${triplet}")
set(CMAKE_FIND_ROOT_PATH "${FRIDAY13_SYSROOT}" /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu loads a dynamic program's C library from the sysroot, as the system
# it is installed on will load its own libc6.
# Left unset where qemu is missing: the tests then say so and fail.
find_program(FRIDAY13_QEMU_PROGRAM ${qemu})
if(FRIDAY13_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FRIDAY13_QEMU_PROGRAM};-L;${FRIDAY13_SYSROOT}")
endif()

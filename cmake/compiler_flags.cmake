# Compiler and linker flags for GCC and Clang (MinGW's g++ included); other
# compilers get none of them.
add_library(friday13_warnings INTERFACE)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(FRIDAY13_SANITIZE)
        message(FATAL_ERROR "FRIDAY13_SANITIZE needs GCC or Clang")
    endif()
    return()
endif()

# On our own targets only: third-party code built in the tree keeps its own.
target_compile_options(friday13_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast)

if(FRIDAY13_SANITIZE)
    if(MINGW)
        message(FATAL_ERROR "FRIDAY13_SANITIZE: MinGW has no AddressSanitizer runtime")
    endif()
    # Any finding ends the run, so that a test cannot pass over it.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

# The same commit gives the same bytes in any directory: no absolute source or
# build path reaches the objects. The build dir may sit inside the source dir,
# so it is mapped last, which both compilers then prefer.
add_compile_options(
    "$<${optimized}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<${optimized}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")

# Hardening of ELF programs. The sanitized build has checks of its own, and
# PE programs (MinGW) take the linker's defaults.
if(FRIDAY13_SANITIZE OR WIN32)
    return()
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
# _FORTIFY_SOURCE needs optimization, and a value set earlier (a distribution's
# default flags) would clash with ours.
add_compile_options(-fstack-protector-strong -fstack-clash-protection
                    "$<${optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    add_compile_options(-fcf-protection)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# The Linux tarball's program is linked statically. A static PIE keeps the
# address space randomisation of the dynamic one; it needs the C library's
# start file for it (rcrt1.o), which some of Debian's architectures lack, and
# there it is a plain static program.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(CheckLinkerFlag)
    check_linker_flag(CXX -static-pie FRIDAY13_HAS_STATIC_PIE)
    if(FRIDAY13_HAS_STATIC_PIE)
        set(friday13_static_link -static-pie)
    else()
        set(friday13_static_link -static)
    endif()
endif()

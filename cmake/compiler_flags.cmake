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

# The same commit gives the same bytes in any directory, of every build type:
# no absolute source or build path reaches the objects (a debugger run from
# the top of the source finds its files). The build dir may sit inside the
# source dir, so it is mapped last, which both compilers then prefer.
add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

# Hardening of ELF programs. The sanitized build has checks of its own, PE
# programs (MinGW) take the linker's defaults, and WebAssembly has neither a
# stack to smash in its memory nor addresses to randomise.
if(FRIDAY13_SANITIZE OR WIN32 OR CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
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
        set(link -static-pie)
        set(pie -fPIE)
    else()
        set(link -static)
        set(pie "")
    endif()
    # No sanitizer runtime works in a static program: one that the flags set
    # by hand bring in crashes it as it starts. So a small program, built
    # with the same flags and linked the same way, must run first. Where it
    # cannot run at all (a foreign one without qemu), the tests will say so.
    if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
        set(probe "${PROJECT_BINARY_DIR}/CMakeFiles/friday13_static_probe.cpp")
        file(WRITE "${probe}" "#include <cstdio>\nint main() { return std::printf(\"%d\\n\", 13) == 3 ? 0 : 1; }\n")
        set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
        try_run(runs builds "${PROJECT_BINARY_DIR}/CMakeFiles/friday13_static_probe" "${probe}"
                COMPILE_DEFINITIONS ${pie} LINK_OPTIONS ${link}
                COMPILE_OUTPUT_VARIABLE output RUN_OUTPUT_VARIABLE output)
        # Not kept in the cache: other flags next time need a new probe.
        set(starts FALSE)
        if(builds AND runs EQUAL 0)
            set(starts TRUE)
        endif()
        unset(runs CACHE)
        unset(builds CACHE)
        if(NOT starts)
            message(STATUS "friday13: no static program: one linked ${link} with these flags "
                           "does not build or start (a sanitizer, say, has no static runtime)")
            return()
        endif()
    endif()
    set(friday13_static_link ${link})
endif()

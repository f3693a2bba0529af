# Builds for WebAssembly with WASI (preview 1) and runs what it builds under
# node (cmake/wasi.cjs). Debian: clang-19, lld-19, wasi-libc,
# libc++-19-dev-wasm32, libclang-rt-19-dev-wasm32 and nodejs.
# Generic, as CMake 3.25 knows no WASI (CMakeLists.txt names the program
# .wasm).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# WASI preview 1 has no exceptions and no threads.
set(CMAKE_CXX_FLAGS_INIT -fno-exceptions)
# The linker strips the program, as binutils' strip knows no WebAssembly.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -Wl,--strip-all)

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Left unset where node is missing: the tests then say so and fail.
find_program(FRIDAY13_NODE node)
if(FRIDAY13_NODE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FRIDAY13_NODE};${CMAKE_CURRENT_LIST_DIR}/wasi.cjs")
endif()

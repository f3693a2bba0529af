# Cross-builds for 64-bit Windows with mingw-w64 and runs what it builds under
# wine. Debian: g++-mingw-w64-x86-64-posix, wine and wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model, named outright: GoogleTest needs its std::mutex,
# which the win32 model lacks, and the unsuffixed name may point at either.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime linked in, so that the .exe runs without MinGW's DLLs; and
# no link time in its header (nor the header checksum that follows from it),
# so that the same source gives the same .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Left unset where wine is missing: the tests then say so and fail.
find_program(FRIDAY13_WINE wine)
if(FRIDAY13_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FRIDAY13_WINE}")
endif()

# Cross-compiles usermaint for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64-posix, the POSIX thread model that std::thread and the C++ runtime
# need):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(USERMAINT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${USERMAINT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${USERMAINT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${USERMAINT_MINGW_TRIPLET}-windres)

# Libraries, headers and packages of the target only (cmake/windows.cmake brings in the
# header-only and source packages of the build machine that the Windows build uses).
set(CMAKE_FIND_ROOT_PATH /usr/${USERMAINT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no DLL beyond those Windows ships: the C++ runtime, libgcc and
# the thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs are run through Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

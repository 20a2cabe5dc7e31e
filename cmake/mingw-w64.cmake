# Cross build of the Windows x64 program with MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VRN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VRN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VRN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VRN_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VRN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Test binaries run under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")

# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which std::thread needs). Programs made at build time (manual
# pages, icons) run under Wine. scripts/build-windows.sh uses it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TALVEMOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVEMOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVEMOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVEMOR_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TALVEMOR_MINGW} ${TALVEMOR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One program a file, nothing else to ship: libraries linked statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(PKG_CONFIG_ARGN --static)
find_program(TALVEMOR_WINE wine)
if(TALVEMOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVEMOR_WINE})
endif()

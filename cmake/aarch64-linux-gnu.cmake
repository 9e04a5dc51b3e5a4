# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu and
# the arm64 libraries of Debian's multiarch (libpng-dev:arm64,
# zlib1g-dev:arm64). Programs are linked statically, so that qemu-aarch64
# runs them without a library path; ctest runs them through qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The static archives, as the link is static.
set(PNG_LIBRARY_RELEASE /usr/lib/aarch64-linux-gnu/libpng.a CACHE FILEPATH "")
set(ZLIB_LIBRARY_RELEASE /usr/lib/aarch64-linux-gnu/libz.a CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

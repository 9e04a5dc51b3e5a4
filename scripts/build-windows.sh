#!/usr/bin/env bash
# Cross-builds talvemor for 64-bit Windows and packs it as
# OUT/talvemor-VERSION-windows-x64.zip: the programs (linked statically),
# dat/, the README and the licences.
#   scripts/build-windows.sh OUT
# Installs what it needs (MinGW-w64, Wine, nasm, zip). SDL2, FFmpeg (with
# x264 and libvpx), libpng, zlib, FreeType and GoogleTest are built once
# from Debian's own source packages and kept, keyed by their versions, in
# TALVEMOR_WINDOWS_CACHE (default ~/.cache/talvemor-windows). The sources
# come through a private apt sources list there, so the machine's apt
# settings stay as they are.
# BUILD_DIR: the build folder (default build-windows); BUILD_TESTING=ON
# builds the tests too (ctest runs them under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/build-windows.sh OUT" >&2
  exit 2
fi
out="$1"
root="$PWD"
jobs="${JOBS:-$(nproc)}"

. scripts/lib/packages.sh
ensure_packages build-windows g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
  wine wine64 nasm zip dpkg-dev cmake pkg-config libcli11-dev libgtest-dev xz-utils

cache="${TALVEMOR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvemor-windows}"
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# The source entries of the archives apt already uses, for this release.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat > "$apt_dir/sources.list" <<EOF
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
EOF
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)

# Each dependency's version as Debian has it now, and this script's own
# recipe: a change of either builds the dependencies again.
packages=(zlib libpng1.6 freetype libsdl2 x264 libvpx ffmpeg)
if [ ! -f "$apt_dir/lists/.updated" ] || [ -n "$(find "$apt_dir/lists/.updated" -mmin +1440)" ]; then
  apt-get "${apt_opts[@]}" update -qq
  touch "$apt_dir/lists/.updated"
fi
versions=""
for p in "${packages[@]}"; do
  v="$(apt-cache "${apt_opts[@]}" showsrc "$p" | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)"
  [ -n "$v" ] || { echo "build-windows: no Debian source package $p" >&2; exit 1; }
  versions+="$p=$v "
done
key="$(printf '%s\n%s' "$versions" "$(sed -n '/^# --- recipe/,/^# --- end/p' "$0")" | sha256sum | cut -c1-16)"
prefix="$cache/deps-$key"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""

# --- recipe of the dependencies
build_deps() {
  local src="$cache/src-$key"
  # Built in place (pkg-config files hold their prefix); marked whole at
  # the end.
  rm -rf "$src" "$prefix"
  mkdir -p "$src" "$prefix"
  local p="$prefix"
  (cd "$src" && for pkg in "${packages[@]}"; do
    apt-get "${apt_opts[@]}" source -qq "$pkg" >/dev/null 2>&1 ||
      { echo "build-windows: cannot fetch the source of $pkg" >&3; exit 1; }
  done)
  local cm=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$p" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH="$p" -DTALVEMOR_WINDOWS_PREFIX="$p")
  echo "build-windows: building zlib, libpng, FreeType, GoogleTest, SDL2" >&3
  cmake -S "$src"/zlib-*/ -B "$src/b-zlib" "${cm[@]}" >/dev/null
  cmake --build "$src/b-zlib" -j"$jobs" --target zlibstatic >/dev/null
  mkdir -p "$p/lib" "$p/include"
  cp "$src/b-zlib/libzlibstatic.a" "$p/lib/libz.a"
  cp "$src/b-zlib/zconf.h" "$src"/zlib-*/zlib.h "$p/include/"
  cmake -S "$src"/libpng1.6-*/ -B "$src/b-png" "${cm[@]}" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$p/lib/libz.a" -DZLIB_INCLUDE_DIR="$p/include" >/dev/null
  cmake --build "$src/b-png" -j"$jobs" --target install >/dev/null
  cmake -S "$src"/freetype-*/ -B "$src/b-ft" "${cm[@]}" -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_HARFBUZZ=ON \
    -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON \
    -DZLIB_LIBRARY="$p/lib/libz.a" -DZLIB_INCLUDE_DIR="$p/include" >/dev/null
  cmake --build "$src/b-ft" -j"$jobs" --target install >/dev/null
  cmake -S /usr/src/googletest -B "$src/b-gtest" "${cm[@]}" -DBUILD_SHARED_LIBS=OFF >/dev/null
  cmake --build "$src/b-gtest" -j"$jobs" --target install >/dev/null
  cmake -S "$src"/libsdl2-*/ -B "$src/b-sdl" "${cm[@]}" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF >/dev/null
  cmake --build "$src/b-sdl" -j"$jobs" --target install >/dev/null
  # talvemor is a console program with a main() of its own that opens a
  # window when asked: not SDL's GUI-subsystem entry point.
  sed -i 's/ -mwindows//g; s/ -lSDL2main//g' "$p/lib/pkgconfig/sdl2.pc"
  # CLI11 is headers only: a copy, so that no Linux header is on the path.
  mkdir -p "$p/share/cmake"
  cp -r /usr/include/CLI "$p/include/"
  cp -r /usr/share/cmake/CLI11 "$p/share/cmake/"
  echo "build-windows: building x264 and libvpx" >&3
  (cd "$src"/x264-*/ && ./configure --host=x86_64-w64-mingw32 --cross-prefix=x86_64-w64-mingw32- --prefix="$p" \
    --enable-static --disable-cli --disable-opencl >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)
  (cd "$src"/libvpx-*/ && CROSS=x86_64-w64-mingw32- ./configure --target=x86_64-win64-gcc --prefix="$p" \
    --enable-static --disable-shared --disable-examples --disable-tools --disable-docs --disable-unit-tests \
    >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)
  echo "build-windows: building FFmpeg" >&3
  # The recorder's encoders and containers, and the decoders the flash
  # analyser meets in practice.
  (cd "$src"/ffmpeg-*/ && ./configure --prefix="$p" --arch=x86_64 --target-os=mingw32 \
    --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix \
    --pkg-config=pkg-config --pkg-config-flags=--static --enable-static --disable-shared \
    --enable-gpl --enable-libx264 --enable-libvpx --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-avfilter --disable-postproc --disable-hwaccels --disable-devices \
    --disable-debug --disable-bzlib --disable-lzma --disable-iconv --disable-schannel \
    --disable-mediafoundation --disable-d3d11va --disable-dxva2 \
    --disable-encoders --enable-encoder=libx264,libvpx_vp9,libvpx_vp8,ffv1,gif,png \
    --disable-muxers --enable-muxer=mp4,mov,matroska,avi,webm,gif \
    --disable-decoders --enable-decoder=h264,hevc,vp8,vp9,libvpx_vp8,libvpx_vp9,av1,ffv1,gif,mpeg4,mpeg2video,mpeg1video,mjpeg,png,rawvideo,theora,msmpeg4v3 \
    --disable-demuxers --enable-demuxer=mov,matroska,avi,gif,ivf,mpegts,mpegps,rawvideo,image2,yuv4mpegpipe,m4v,h264,hevc,obu \
    --disable-parsers --enable-parser=h264,hevc,vp8,vp9,av1,mpeg4video,mpegvideo,png,gif,mjpeg \
    >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)
  # Each library's terms, as its Debian source package states them.
  mkdir -p "$p/licences"
  local d n
  for d in "$src"/*/; do
    [ -f "$d/debian/copyright" ] || continue
    n="$(basename "$d")"
    cp "$d/debian/copyright" "$p/licences/${n%%-[0-9]*}.copyright.txt"
  done
  cp "$src"/ffmpeg-*/COPYING.GPLv2 "$p/licences/GPL-2.0.txt"
  rm -rf "$src"
  touch "$prefix/.complete"
}
# --- end of the recipe

if [ ! -f "$prefix/.complete" ]; then
  started=$SECONDS
  log="$cache/deps-$key.log"
  # The libraries' own builds are loud: their output goes to a log, shown
  # only when one fails.
  # In the background so that a failing step stops it (set -e holds there).
  (build_deps) 3>&2 >"$log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$log" >&2
    echo "build-windows: building the dependencies failed (the whole log: $log)" >&2
    exit 1
  fi
  echo "build-windows: the dependencies took $((SECONDS - started)) s (kept in $prefix)" >&2
fi

build="${BUILD_DIR:-build-windows}"
# Libraries found for other dependencies stay in the cache: start afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "TALVEMOR_WINDOWS_PREFIX:UNINITIALIZED=$prefix" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTALVEMOR_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DTALVEMOR_SOFT_EXTENDED=ON \
  -DTALVEMOR_BENCH=OFF -DBUILD_TESTING="${BUILD_TESTING:-OFF}" >/dev/null
cmake --build "$build" -j"$jobs"

# The zip: the programs, the pictures beside them, what to read.
version="$(sed -n 's/^project(talvemor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="talvemor-$version-windows-x64"
stage="$build/$name"
rm -rf "$stage"
mkdir -p "$stage/dat" "$stage/licences" "$out"
out_abs="$(cd "$out" && pwd)"
for exe in talvemor talvemor-pic talvemor-flash talvemor-make-pictures; do
  if [ -f "$build/$exe.exe" ]; then
    cp "$build/$exe.exe" "$stage/"
    x86_64-w64-mingw32-strip "$stage/$exe.exe"
  fi
done
cp dat/*.dat "$stage/dat/"
cp README.md "$stage/README.md"
cp packaging/windows/README-windows.txt "$stage/README.txt"
cp -r "$prefix/licences"/. "$stage/licences/"
cp packaging/windows/LICENCES.txt "$stage/licences/"
rm -f "$out_abs/$name.zip"
(cd "$build" && zip -qr9 "$out_abs/$name.zip" "$name")
echo "build-windows: wrote $out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) KB)" >&2

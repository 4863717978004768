#!/usr/bin/env bash
# Cross-builds Trevask.exe for 64-bit Windows into build-windows/, with a
# static libjpeg-turbo built from Debian's own source package of the same
# version as the Linux library. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/install-deps.sh windows

deps=$top/build-windows/deps
prefix=$deps/libjpeg-turbo
version=$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo)
if [[ ! -f $prefix/lib/libjpeg.a || "$(cat "$prefix/VERSION" 2>/dev/null)" != "$version" ]]; then
  bash scripts/fetch-source.sh libjpeg-turbo "$version" "$deps/src"
  source_dir=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
  rm -rf "$deps/libjpeg-build" "$prefix"
  cmake -S "$source_dir" -B "$deps/libjpeg-build" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DWITH_TURBOJPEG=OFF \
    -DCMAKE_ASM_NASM_COMPILER=nasm >/dev/null
  cmake --build "$deps/libjpeg-build" --target jpeg-static --parallel "$(nproc)" >/dev/null
  # Only the library and its headers are needed; installing just those
  # avoids building the tools.
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$deps/libjpeg-build/libjpeg.a" "$prefix/lib/"
  cp "$deps/libjpeg-build/jconfig.h" "$source_dir/jpeglib.h" "$source_dir/jmorecfg.h" \
     "$source_dir/jerror.h" "$prefix/include/"
  echo "$version" > "$prefix/VERSION"
fi

# CMake keeps the compiler of a folder's first configuration and ignores a
# toolchain file given later: a folder set up for another compiler is
# started again.
build=build-windows/trevask
toolchain=$top/cmake/mingw-w64-x86_64.cmake
# (The cache gives the file's type as FILEPATH after the first configure and
# UNINITIALIZED after a later one that names it again: only its value counts.)
if [[ -f $build/CMakeCache.txt ]] &&
   { [[ $(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt") != "$toolchain" ]] ||
     ! cmp -s "$toolchain" "$build/toolchain.cmake"; }; then
  rm -rf "$build"
fi
mkdir -p "$build"
# What the folder was set up with; written only when it changes, so that a
# run beside this one never reads it half written.
cmp -s "$toolchain" "$build/toolchain.cmake" || cp "$toolchain" "$build/toolchain.cmake"
cmake -S . -B "$build" -U 'TREVASK_*' \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DTREVASK_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
echo "Built $top/$build/Trevask.exe"

#!/usr/bin/env bash
# Builds a static libcurl for a MinGW-w64 target from Debian's own curl source package and prints
# the folder it is installed in, for CMake's find_package(CURL).
#
#   mingw-curl.sh x86_64 | i686
#
# Debian has no libcurl for MinGW; its signed archive vouches for the source, which
# `apt-get source` fetches through the deb-src entry that install-deps.sh adds. The build takes
# HTTP and HTTPS only, TLS by the system's Schannel, zlib from libz-mingw-w64-dev, and is made
# once per machine: it is kept under ~/.cache/homothety, named by the source's version, the
# compiler's version and the target, and later calls only print its folder. A lock keeps two
# builds (the 64- and 32-bit presets configured side by side) from fetching the source at once.
set -euo pipefail

arch=${1:?usage: mingw-curl.sh x86_64 | i686}
case "$arch" in
  x86_64 | i686) ;;
  *) echo "mingw-curl.sh: unknown target $arch" >&2; exit 2 ;;
esac
triplet=$arch-w64-mingw32
compiler=$triplet-gcc-posix
cache=${XDG_CACHE_HOME:-$HOME/.cache}/homothety
mkdir -p "$cache"
exec 9>"$cache/curl.lock"
flock 9

version=$(apt-cache showsrc --only-source curl 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)
if [ -z "$version" ]; then
  echo "mingw-curl.sh: no source package of curl is known to apt: run scripts/install-deps.sh" >&2
  exit 1
fi
prefix=$cache/curl-$version-$triplet-gcc$($compiler -dumpfullversion)
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

source_dir=$cache/curl-source-$version
if [ ! -f "$source_dir/.complete" ]; then
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  # apt-get source unpacks into the working folder, with Debian's patches applied.
  (cd "$source_dir" && apt-get source -qq "curl=$version" >&2)
  touch "$source_dir/.complete"
fi
tree=$(find "$source_dir" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=/usr/$triplet
cmake -S "$tree" -B "$work" -G Ninja -Wno-dev \
  -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER="$compiler" \
  -DCMAKE_RC_COMPILER="$triplet-windres" \
  -DCMAKE_FIND_ROOT_PATH="$root" \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON \
  -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBPSL=OFF \
  -DUSE_LIBIDN2=OFF \
  -DUSE_NGHTTP2=OFF \
  -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF \
  -DCURL_ZLIB=ON \
  -DZLIB_INCLUDE_DIR="$root/include" \
  -DZLIB_LIBRARY="$root/lib/libz.a" \
  -DCURL_CA_BUNDLE=none \
  -DCURL_CA_PATH=none \
  -DENABLE_THREADED_RESOLVER=ON >&2
cmake --build "$work" -j "$(nproc)" >&2
rm -rf "$prefix"
cmake --install "$work" >&2
touch "$prefix/.complete"
echo "$prefix"

#!/usr/bin/env bash
# Makes the packages for users into build/packages/: the Debian package
# homothety_VERSION_amd64.deb, then the Windows installers (scripts/package-windows.sh).
#
# The Debian package is made from a build of its own (build/package): the program and its tools
# alone, compiled with the flags Debian compiles its packages with (dpkg-buildflags, every
# hardening option), and checked by lintian, which must find no error and no warning.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DHOMOTHETY_BENCH=OFF -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build build/package
package=$(scripts/package-deb.sh build/package build/packages)
lintian --fail-on error,warning --info $([ "$(id -u)" -ne 0 ] || echo --allow-root) "$package"
echo "$package"

if [ -x scripts/package-windows.sh ]; then
  scripts/package-windows.sh
fi

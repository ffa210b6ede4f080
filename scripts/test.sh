#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The BMP reader takes untrusted bytes from the network: fuzz it for FUZZ_SECONDS (default 60),
# and run the tests that need no window under AddressSanitizer and UBSan (clang).
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
cmake --build --preset sanitize
ctest --preset sanitize

# Everything, the windows and the end-to-end test in Xvfb included, in the release build.
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default

# The parts without a window cross-built for arm64 and tested under qemu-user; homothety-render
# must write the same bytes there as the x86-64 build.
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64
ctest --preset aarch64
scripts/compare-builds.sh default aarch64

# homothety.exe and homothety-render.exe cross-built with MinGW-w64 and tested under Wine, the
# windows end to end in Xvfb with openbox, the archive for Windows users unpacked and run; the
# 32-bit Windows build compiled.
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
cmake --preset windows32 >/dev/null
cmake --build --preset windows32

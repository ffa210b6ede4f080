#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test

# The BMP reader takes untrusted bytes from the network: fuzz it for FUZZ_SECONDS (default 60),
# and run the tests that need no window under AddressSanitizer and UBSan (clang).
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
cmake --build --preset sanitize
ctest --preset sanitize

# Everything, the windows and the end-to-end test in Xvfb included, in the release build.
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default

# The parts without a window cross-built for arm64 and 32-bit x86 Linux, tested under qemu-user,
# and the whole program for 64-bit Windows, tested under Wine (a prefix of its own in the
# temporary folder, made at the first run; homothety.exe end to end in Xvfb with openbox, its
# archive unpacked and run); 32-bit Windows is compiled and its imports checked, since this
# machine cannot start 32-bit programs. Then homothety-render must write the same bytes on every build that runs.
for preset in aarch64 i686 windows windows32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
scripts/compare-builds.sh default aarch64 i686 windows

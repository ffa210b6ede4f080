#!/usr/bin/env bash
# Makes the setup programs for Windows users into build/packages/:
# homothety-VERSION-win64-setup.exe and homothety-VERSION-win32-setup.exe, from the windows and
# windows32 presets' builds (the programs and the sample picture are built here when they are
# not yet; the 32-bit sample is drawn by the release build's make-sample, since 32-bit Windows
# programs cannot run here). Needs the packages of scripts/install-deps.sh (MinGW-w64, nsis).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/packages
cmake --preset default >/dev/null
cmake --build --preset default --target make-sample
for preset in windows windows32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target homothety homothety-render archive_sample
  cmake -DOUTPUT="$out" -P "build/$preset/windows-installer.cmake"
done

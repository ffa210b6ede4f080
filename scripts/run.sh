#!/usr/bin/env bash
# Installs what building and running need (when missing), builds homothety and homothety-render,
# and starts homothety.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
# The tests and benchmarks are configured too when their packages are there (scripts/test.sh
# installs them); without them, only the programs.
with_tests=OFF
scripts/install-deps.sh --test --check && with_tests=ON
cmake --preset default -DBUILD_TESTING=$with_tests -DHOMOTHETY_BENCH=$with_tests >/dev/null
cmake --build --preset default --target homothety homothety-render sample_picture
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "homothety needs a display and none is set (DISPLAY is empty): start a virtual one with  Xvfb :1 -screen 0 1280x1024x24 &  and run  DISPLAY=:1 scripts/run.sh  (README.md, \"Without a display\")" >&2
  exit 1
fi
exec build/default/src/app/homothety

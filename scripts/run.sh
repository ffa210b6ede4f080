#!/usr/bin/env bash
# Installs what is missing, builds, and starts homothety.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target homothety sample_picture
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "homothety needs a display and none is set (DISPLAY is empty): start it under Xvfb with  xvfb-run -a -s '-screen 0 1280x1024x24' scripts/run.sh" >&2
  exit 1
fi
exec build/default/src/homothety "$@"

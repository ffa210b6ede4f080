#!/usr/bin/env bash
# Makes the packages for users into build/packages/: the setup programs for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/package-windows.sh

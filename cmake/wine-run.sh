#!/bin/sh
# Runs a 64-bit Windows program under Wine, as CMake's cross-compiling emulator does:
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
# The Wine prefix is a folder of our own under the temporary folder, made once (about 10 s) and
# shared by every later run; messages about components that are not needed are kept quiet. The
# 64-bit loader is called directly: this machine cannot start 32-bit programs.
set -eu
wine=${HOMOTHETY_WINE64:-/usr/lib/wine/wine64}
prefix=${HOMOTHETY_WINEPREFIX:-${TMPDIR:-/tmp}/homothety-wine-$(id -u)}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/.homothety-ready" ]; then
  # Made by one run at a time; the others wait for it. The folder must be ours alone.
  mkdir -p -m 700 "$prefix"
  if [ -L "$prefix" ] || [ ! -O "$prefix" ]; then
    echo "wine-run.sh: $prefix belongs to another user" >&2
    exit 125
  fi
  (
    flock 9
    if [ ! -f "$prefix/.homothety-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 </dev/null
      "${wine%/*}/wineserver" -w
      : >"$prefix/.homothety-ready"
    fi
  ) 9>"$prefix/.lock"
fi
exec "$wine" "$@"

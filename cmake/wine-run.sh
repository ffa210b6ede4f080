#!/bin/sh
# Runs a 64-bit Windows program under Wine, as CMake's cross-compiling emulator does:
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
# The Wine prefix is a folder of our own under the temporary folder, made once (about 10 s) and
# shared by every later run; messages about components that are not needed are kept quiet. The
# 64-bit loader is called directly: this machine cannot start 32-bit programs.
#
# Wine's server and its system processes (services.exe, winedevice.exe, ...) outlive the program
# that started them. Started by the program, they would inherit its output, and whoever reads
# that output (ctest, a pipe) would wait for them to end long after the program has. So the
# first run starts them itself, away from any output, and keeps them for a minute after the last
# Windows program ends: a series of runs (the tests) then finds them ready and starts in a
# fraction of the time.
set -eu
wine=${HOMOTHETY_WINE64:-/usr/lib/wine/wine64}
prefix=${HOMOTHETY_WINEPREFIX:-${TMPDIR:-/tmp}/homothety-wine-$(id -u)}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Without its preloader, Wine cannot keep the addresses that Windows reserves (the shared user
# data at 0x7ffe0000 among them) from Linux's own mappings: now and then a program then fails
# before its first line, silently under WINEDEBUG=-all.
if [ ! -x "$wine-preloader" ]; then
  echo "wine-run.sh: $wine-preloader is missing (Debian's wine64-preloader): Windows programs may fail to start" >&2
fi

mkdir -p -m 700 "$prefix"
if [ -L "$prefix" ] || [ ! -O "$prefix" ]; then
  echo "wine-run.sh: $prefix belongs to another user" >&2
  exit 125
fi
# One run at a time makes the prefix and starts the server; the others wait for it.
(
  flock 9
  if [ ! -f "$prefix/.homothety-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    "${wine%/*}/wineserver" -w
    : >"$prefix/.homothety-ready"
  fi
  # Exits at once with a failure when the server is already running.
  # Neither the server nor the processes it starts may keep the lock (fd 9) or the output.
  if "${wine%/*}/wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix/.lock"
exec "$wine" "$@"

#!/bin/sh
# Runs a 64-bit Windows program under Wine, as CMake's cross-compiling emulator does:
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh --server [OPTIONS...]   the prefix's wineserver with OPTIONS (-p, -k, -w), alone
# Wine's 64-bit loader is HOMOTHETY_WINE64 when set, else wine64 on the PATH, else the first of
# the folders that distributions install it in off the PATH (Debian's /usr/lib/wine, WineHQ's
# /opt/wine-*/bin); wineserver lies beside it.
# The Wine prefix is HOMOTHETY_WINEPREFIX when set, else Wine's own WINEPREFIX when set, else a
# folder of our own under the temporary folder; it is made once (about 10 s) and shared by every
# later run. Wine's messages are off (WINEDEBUG=-all) unless HOMOTHETY_WINEDEBUG names the debug
# channels to show, and messages about components that are not needed are kept quiet. The 64-bit
# loader is called directly: this machine cannot start 32-bit programs.
#
# Wine's server and its system processes (services.exe, winedevice.exe, ...) outlive the program
# that started them, and a system process keeps the standard error of whichever program started
# it: whoever reads that program's output (ctest, a pipe) would wait for them long after the
# program has ended. They are started on demand: by the first program on a new server, and again
# by the first program after the server has stopped them, which it does two seconds after the
# last Windows program ends, though it stays itself. So the runs start them here, away from any
# output, and keep them going with a keeper: a Windows program of their own, away from any
# output too, that waits a minute. Each run that finds less than half a minute left starts the
# next keeper; a run that finds no server, or the last keeper gone, starts Wine's server and
# system processes first. A series of runs (the tests, a build) then finds them ready and each
# program starts in a fraction of the time; the last keeper ends a minute after the last run,
# the system processes two seconds later and the server a minute after that.
set -eu
wine=${HOMOTHETY_WINE64:-}
if [ -z "$wine" ]; then
  wine=$(command -v wine64 || true)
  for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 /opt/wine-stable/bin/wine64 /opt/wine-devel/bin/wine64; do
    [ -n "$wine" ] || [ ! -x "$candidate" ] || wine=$candidate
  done
  if [ -z "$wine" ]; then
    echo "wine-run.sh: Wine's wine64 is missing (Debian's wine64); HOMOTHETY_WINE64 may name it" >&2
    exit 125
  fi
fi
prefix=${HOMOTHETY_WINEPREFIX:-${WINEPREFIX:-${TMPDIR:-/tmp}/homothety-wine-$(id -u)}}
# How long a keeper waits, in seconds; 0 starts none, for a caller that keeps the server of its
# own prefix itself (wineserver -p).
keep=${HOMOTHETY_WINE_KEEP:-60}
case $keep in '' | *[!0-9]*) echo "wine-run.sh: HOMOTHETY_WINE_KEEP must be a number of seconds" >&2; exit 125 ;; esac
# winemenubuilder is left out: it would copy the Start menu's shortcuts that a setup program
# makes, and their icons, into the Linux desktop's menu of whoever runs the programs.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Without its preloader, Wine cannot keep the addresses that Windows reserves (the shared user
# data at 0x7ffe0000 among them) from Linux's own mappings: now and then a program then fails
# before its first line, silently under WINEDEBUG=-all.
if [ ! -x "$wine-preloader" ]; then
  echo "wine-run.sh: $wine-preloader is missing (Debian's wine64-preloader): Windows programs may fail to start" >&2
fi

# Wine's debug channels, for a run by hand.
[ -z "${HOMOTHETY_WINEDEBUG:-}" ] || export WINEDEBUG="$HOMOTHETY_WINEDEBUG"

mkdir -p -m 700 "$prefix"
if [ -L "$prefix" ] || [ ! -O "$prefix" ]; then
  echo "wine-run.sh: $prefix belongs to another user" >&2
  exit 125
fi
if [ "${1:-}" = --server ]; then
  shift
  exec "${wine%/*}/wineserver" "$@"
fi
# One run at a time makes the prefix, starts the server and the keepers; the others wait for it.
# Nothing started here may keep the lock (fd 9) or the output.
(
  flock 9
  if [ ! -f "$prefix/.homothety-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    "${wine%/*}/wineserver" -w
    : >"$prefix/.homothety-ready"
  fi
  now=$(date +%s)
  kept_until=0
  [ ! -f "$prefix/.homothety-kept-until" ] || read -r kept_until <"$prefix/.homothety-kept-until" || kept_until=0
  case $kept_until in '' | *[!0-9]*) kept_until=0 ;; esac
  # wineserver -p60 exits at once with a failure when a server is running already.
  started=false
  "${wine%/*}/wineserver" -p60 </dev/null >/dev/null 2>&1 9>&- && started=true
  if $started || { [ "$keep" -gt 0 ] && [ "$now" -ge "$kept_until" ]; }; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
    # The desktop's process, which Wine starts for the first program that needs a desktop (a
    # window, a COM apartment, WinHTTP's proxy script) and which would keep that program's output
    # open until the server ends.
    "$wine" explorer.exe /desktop </dev/null >/dev/null 2>&1 9>&- &
    kept_until=0
  fi
  if [ "$keep" -gt 0 ] && [ $((kept_until - now)) -lt $((keep / 2)) ]; then
    (sleep "$keep" | "$wine" cmd /c pause) </dev/null >/dev/null 2>&1 9>&- &
    echo $((now + keep)) >"$prefix/.homothety-kept-until"
  fi
) 9>"$prefix/.lock"
exec "$wine" "$@"

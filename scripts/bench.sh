#!/usr/bin/env bash
# Builds and measures homothety against its performance budgets, in one run:
#   1. bench/golden.sh: the pass still paints exactly the recorded pixels;
#   2. homothety_bench: the pixel pass, the BMP load and the repaints, each against a plain copy
#      and a plain read measured in the same run (arguments go to it, e.g. --benchmark_filter=pass;
#      without arguments it runs three repetitions);
#   3. peak memory of homothety-render on a 6000 x 4000 picture (/usr/bin/time -v), and its CPU
#      time against cp of the same file;
#   4. homothety-render.exe of the windows preset under Wine against the Linux build (CPU time),
#      also less what Wine costs to start the program (its --version);
#   5. start-up of the windowed program until the control panel is on screen, under Xvfb.
# Usage: scripts/bench.sh [homothety_bench arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build/default"

# Runs inside xvfb-run: starts homothety with a local server for the picture and prints the
# seconds from the start of the process until a visible window titled "Control Panel" exists.
if [ "${1:-}" = "--startup-inner" ]; then
  work="$2"
  unset QT_QPA_PLATFORM
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log" | head -n1)"
    [ -n "$port" ] && break
    sleep 0.05
  done
  # A copy of the program in the scratch folder fetches there, so the picture beside the build's
  # homothety stays the user's.
  cp "$build/src/app/homothety" "$work/homothety"
  start=$(date +%s%N)
  HOMOTHETY_HOST="127.0.0.1:$port" "$work/homothety" >/dev/null 2>&1 &
  program=$!
  shown=""
  while [ $(( $(date +%s%N) - start )) -lt 10000000000 ]; do
    if xdotool search --onlyvisible --name '^Control Panel$' >/dev/null 2>&1; then
      shown=$(date +%s%N)
      break
    fi
    sleep 0.005
  done
  kill "$program" "$server" 2>/dev/null || true
  wait "$program" "$server" 2>/dev/null || true
  if [ -n "$shown" ]; then
    awk -v ns=$((shown - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
  else
    echo "none"
  fi
  exit 0
fi

scripts/install-deps.sh
cmake --preset default >/dev/null
gui="$(sed -n 's/^HOMOTHETY_GUI:BOOL=//p' "$build/CMakeCache.txt")"
targets=(homothety_bench homothety-render)
[ "$gui" = "ON" ] && targets+=(homothety)
cmake --build --preset default --target "${targets[@]}"

echo "== Golden check"
bench/golden.sh "$build"

echo
echo "== homothety_bench"
# Three repetitions unless told otherwise: the summary takes the fastest of each, since other
# work on a shared machine only ever slows a run down.
[ $# -eq 0 ] && set -- --benchmark_repetitions=3
"$build/bench/homothety_bench" "$@"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo
echo "== Peak memory of homothety-render on 6000x4000"
python3 bench/make_picture.py 6000 4000 7 "$work/in.bmp"
/usr/bin/time -v "$build/tools/render/homothety-render" "$work/in.bmp" "$work/out.bmp" 2>"$work/time.txt"
peak_kib="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
raster=$((6000 * 3 * 4000))
awk -v peak="$peak_kib" -v raster="$raster" 'BEGIN {
  limit = 1.2 * raster + 40 * 1048576
  printf "  peak %.1f MB for a raster of %.1f MB (%.2f x raster); budget %.1f MB: %s\n",
         peak * 1024 / 1e6, raster / 1e6, peak * 1024 / raster, limit / 1e6,
         (peak * 1024 <= limit) ? "holds" : "MISSED"
}'

echo
echo "== CPU time of homothety-render on 6000x4000 against cp of the same file"
# The least CPU time (user + system, from getrusage) of five runs of each: other work on a shared
# machine only ever adds to it.
/usr/bin/python3 - "$build/tools/render/homothety-render" "$work" <<'PY'
import resource, subprocess, sys
render, work = sys.argv[1], sys.argv[2]
def cpu(command):
    best = None
    for _ in range(5):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = used if best is None else min(best, used)
    return best
copy = cpu(["cp", f"{work}/in.bmp", f"{work}/copy.bmp"])
draw = cpu([render, f"{work}/in.bmp", f"{work}/out.bmp"])
ratio = draw / copy
print(f"  homothety-render {draw * 1e3:.1f} ms, cp {copy * 1e3:.1f} ms: {ratio:.2f} x cp; "
      f"budget 4 x cp: {'holds' if ratio <= 4 else 'MISSED'}; 2 x cp: {'holds' if ratio <= 2 else 'MISSED'}")
PY

echo
echo "== CPU time of homothety-render.exe under Wine against the Linux build on 6000x4000"
# The Windows build of the same run, started through the Wine runner once to make the prefix and
# the Wine server; then the least CPU time of five runs of each, and of five runs of the Windows
# build's --version, which is Wine's start and little else. The Wine server is a daemon of
# its own: its share (a few system calls' worth) is not counted.
cmake --preset windows >/dev/null
cmake --build --preset windows --target homothety-render
cmake/wine-run.sh build/windows/tools/render/homothety-render.exe --version >/dev/null
/usr/bin/python3 - "$build/tools/render/homothety-render" "$root/cmake/wine-run.sh" \
  "$root/build/windows/tools/render/homothety-render.exe" "$work" <<'PY'
import resource, subprocess, sys
render, wine, exe, work = sys.argv[1:5]
def cpu(command):
    best = None
    for _ in range(5):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = used if best is None else min(best, used)
    return best
linux = cpu([render, f"{work}/in.bmp", f"{work}/out.bmp"])
windows = cpu([wine, exe, f"{work}/in.bmp", f"{work}/out-windows.bmp"])
# What Wine costs before any of the program's work: the same program asked for its version.
start = cpu([wine, exe, "--version"])
same = open(f"{work}/out.bmp", "rb").read() == open(f"{work}/out-windows.bmp", "rb").read()
ratio = windows / linux
net = (windows - start) / linux
print(f"  homothety-render.exe under Wine {windows * 1e3:.1f} ms, Linux build {linux * 1e3:.1f} ms: "
      f"{ratio:.2f} x; budget 2 x: {'holds' if ratio <= 2 else 'MISSED'}; "
      f"output {'the same bytes' if same else 'DIFFERENT'}")
print(f"  less Wine's start ({start * 1e3:.1f} ms, homothety-render.exe --version): {net:.2f} x the Linux build; "
      f"budget 2 x: {'holds' if net <= 2 else 'MISSED'}")
PY

echo
echo "== Start-up until the control panel is shown (300x479 picture from a local server)"
if [ "$gui" = "ON" ] && command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  mkdir -p "$work/site/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY"
  python3 bench/make_picture.py 300 479 7 "$work/site/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp"
  for run in 1 2 3; do
    seconds="$(xvfb-run -a -s '-screen 0 1280x1024x24' "$0" --startup-inner "$work")"
    if [ "$seconds" = "none" ]; then
      echo "  run $run: the control panel did not appear within 10 s: MISSED"
    else
      awk -v s="$seconds" -v run="$run" \
        'BEGIN { printf "  run %d: %.3f s; budget 0.5 s: %s\n", run, s, (s < 0.5) ? "holds" : "MISSED" }'
    fi
  done
else
  echo "  not measured: needs the windowed program (HOMOTHETY_GUI=ON), xvfb-run and xdotool"
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; ends with a table of its stages and the
# minutes each took. The waiting is cut by running side by side what does not disturb each other
# (the fuzzer beside a build, tests with ctest -j), never by running fewer tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stages=()
started=$SECONDS
# The processor seconds (user and system) of every child waited for so far: on a machine busy
# with other work they tell a stage's cost better than the clock does. Work run behind the stages
# (below) counts in the stage during which it ended.
# `times` must run in this shell, not in a subshell of its own: cpu sets CPU.
times_file=$(mktemp)
cpu() {
  times >"$times_file"
  CPU=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d", t }' "$times_file")
}
note() {  # note NAME START_SECONDS START_CPU
  cpu
  stages+=("$1|$((SECONDS - $2))|$((CPU - $3))")
}
stage() {  # stage NAME COMMAND...: runs COMMAND and notes how long it took
  local name=$1 start=$SECONDS
  cpu
  local start_cpu=$CPU
  shift
  "$@"
  note "$name" "$start" "$start_cpu"
}
table() {
  local status=$?
  # A stage that failed while work behind it still ran: that work ends too (the fuzzer's script
  # then removes its corpus).
  local pid
  for pid in "${behind_pid[@]}"; do
    stop_descendants "$pid"
    wait "$pid" 2>/dev/null || true
  done
  echo
  echo "Stage                                      minutes  processor minutes"
  cpu
  rm -f "$times_file"
  for s in "${stages[@]}" "all|$((SECONDS - started))|$CPU"; do
    echo "$s"
  done | awk -F'|' -v status=$status '{ printf "%-42s %7.1f %10.1f\n", $1, $2 / 60, $3 / 60 }
    END { if (status) print "(failed, exit " status ")" }'
}
trap table EXIT

stage "packages" scripts/install-deps.sh --test

# Work started behind the stage in the foreground: behind NICE NAME COMMAND... runs COMMAND in
# the background (at the lowest priority when NICE is "nice"), its output in build/NAME.log;
# await NAME waits for it, then shows its output's end, and stops here if it failed.
declare -A behind_pid
behind() {
  local priority=$1 name=$2
  shift 2
  mkdir -p build
  (
    [ "$priority" != nice ] || renice -n 19 -p "$BASHPID" >/dev/null
    "$@"
  ) >"build/$name.log" 2>&1 &
  behind_pid[$name]=$!
}
stop_descendants() {  # the processes below PID, the deepest first
  local child
  for child in $(pgrep -P "$1"); do
    stop_descendants "$child"
    kill "$child" 2>/dev/null || true
  done
}
await() {
  local name=$1 start=$SECONDS status=0
  cpu
  local start_cpu=$CPU
  wait "${behind_pid[$name]}" || status=$?
  unset "behind_pid[$name]"
  note "$name (the wait for it)" "$start" "$start_cpu"
  tail -n 15 "build/$name.log"
  [ $status -eq 0 ] || { echo "$name failed (exit $status): build/$name.log" >&2; exit 1; }
}
build() {  # build PRESET [TARGET...]: all of it, or only the targets named
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}


# The Windows builds' libcurl (scripts/mingw-curl.sh, once per machine), made behind everything
# up to the Windows builds: its configuration runs mostly on one processor.
behind nice "mingw libcurl" bash -c 'scripts/mingw-curl.sh x86_64 && scripts/mingw-curl.sh i686'

# The BMP reader takes untrusted bytes from the network: it is fuzzed for FUZZ_SECONDS (default
# 60), and beside it what the fetch parses itself, the body decoder and the settings file reader,
# for FETCH_FUZZ_SECONDS (default 10); the tests that need no window run under AddressSanitizer
# and UBSan (clang, -O1). Each fuzzer takes one processor; the release build uses the rest
# meanwhile.
stage "sanitize: build" build sanitize
behind full fuzzer scripts/fuzz.sh "${FUZZ_SECONDS:-60}" "${FETCH_FUZZ_SECONDS:-10}"
stage "default: build" build default
await fuzzer

stage "sanitize: tests" ctest --preset sanitize -j "$jobs"
# Everything in the release build, the windows and the end-to-end groups in Xvfb included (each
# group on an X server of its own).
stage "default: tests" ctest --preset default -j "$jobs"

# The parts without a window cross-built for arm64 and 32-bit x86 Linux, tested under qemu-user,
# and the whole program for 64-bit Windows, tested under Wine (a prefix of its own in the
# temporary folder, made at the first run; homothety.exe end to end in Xvfb with openbox, its
# archive unpacked and run, its setup program installed and removed). 32-bit Windows cannot run
# here: only what its checks of imported DLLs and its setup program look at is built, at the
# lowest priority from here on, in what the cross builds and their tests leave of the
# processors (the Windows tests mostly wait for Wine). Then homothety-render must write the same
# bytes on every build that runs.
await "mingw libcurl"
behind nice "windows32 build" build windows32 homothety homothety-render make-sample archive_sample arithmetic_tests core_tests picture_tests
# All of the project's own code (the program, its libraries, the tests, the tools and the
# benchmarks) compiled once more with the dev preset's warnings as errors (-Wshadow -Wconversion
# -Wsign-conversion), so that it stays clean of them.
behind nice "dev build" build dev
stage "aarch64: build" build aarch64
stage "aarch64: tests" ctest --preset aarch64 -j "$jobs"
stage "i686: build" build i686
stage "i686: tests" ctest --preset i686 -j "$jobs"
stage "windows: build" build windows
# No function in src/ over 80 lines or a cognitive complexity of 25 (.clang-tidy), read through
# the compile commands of the default and windows builds.
stage "function limits" scripts/tidy.sh
# Every C++ file as .clang-format lays it out.
stage "layout of the code" bash -c "git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror"
stage "windows: tests" ctest --preset windows -j "$jobs"
await "windows32 build"
await "dev build"
stage "windows32: tests" ctest --preset windows32 -j "$jobs"
stage "same bytes on every build" scripts/compare-builds.sh default aarch64 i686 windows

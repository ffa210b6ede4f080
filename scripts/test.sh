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
# with other work they tell a stage's cost better than the clock does.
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
  # A stage that failed while the fuzzer still ran: its fuzzer ends too (fuzz.sh then removes
  # its corpus).
  if [ -n "${fuzz:-}" ] && kill -0 "$fuzz" 2>/dev/null; then
    pkill -P "$fuzz" || true
    wait "$fuzz" 2>/dev/null || true
  fi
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

# The BMP reader takes untrusted bytes from the network: it is fuzzed for FUZZ_SECONDS (default
# 60), and the tests that need no window run under AddressSanitizer and UBSan (clang, -O1). The
# fuzzer takes one processor; the release build uses the rest meanwhile.
stage "sanitize: build" sh -c 'cmake --preset sanitize >/dev/null && cmake --build --preset sanitize'
fuzz_log=build/sanitize/fuzz.log
scripts/fuzz.sh "${FUZZ_SECONDS:-60}" >"$fuzz_log" 2>&1 &
fuzz=$!
stage "default: build (beside the fuzzer)" sh -c 'cmake --preset default >/dev/null && cmake --build --preset default'
start=$SECONDS
cpu
start_cpu=$CPU
fuzz_status=0
wait $fuzz || fuzz_status=$?
note "fuzzer (the rest of its time; all its processor time)" "$start" "$start_cpu"
tail -n 25 "$fuzz_log"
[ $fuzz_status -eq 0 ] || { echo "The fuzzer failed (exit $fuzz_status): $fuzz_log" >&2; exit 1; }
stage "sanitize: tests" ctest --preset sanitize -j "$jobs"

# Everything in the release build, the windows and the end-to-end groups in Xvfb included (each
# group on an X server of its own).
stage "default: tests" ctest --preset default -j "$jobs"

# The parts without a window cross-built for arm64 and 32-bit x86 Linux, tested under qemu-user,
# and the whole program for 64-bit Windows, tested under Wine (a prefix of its own in the
# temporary folder, made at the first run; homothety.exe end to end in Xvfb with openbox, its
# archive unpacked and run). 32-bit Windows cannot run here: only what its checks of imported
# DLLs look at is built. Then homothety-render must write the same bytes on every build that runs.
for preset in aarch64 i686 windows; do
  stage "$preset: build" sh -c "cmake --preset $preset >/dev/null && cmake --build --preset $preset"
  stage "$preset: tests" ctest --preset "$preset" -j "$jobs"
done
stage "windows32: build" sh -c 'cmake --preset windows32 >/dev/null &&
  cmake --build --preset windows32 --target homothety homothety-render make-sample core_tests'
stage "windows32: tests" ctest --preset windows32 -j "$jobs"
stage "same bytes on every build" scripts/compare-builds.sh default aarch64 i686 windows

#!/usr/bin/env bash
# Builds the sanitize preset's fuzzers and runs them side by side, a processor each:
#
#   scripts/fuzz.sh [SECONDS [FETCH_SECONDS]]
#
# the BMP reader's for SECONDS (default 60): each input is read from memory, from a file and from
# a stream without a length, and the three readings must agree; seeded with the BMP Suite's
# images when the suite lies beside the checkout. The fetch's body decoder's (gzip and deflate,
# whole and in pieces) and the settings file reader's for FETCH_SECONDS (default: SECONDS), each
# seeded with its corpus in fuzz/corpus/. The seeds are copied into temporary corpora that are
# removed afterwards; inputs that crash are kept in build/sanitize/fuzz-artifacts/NAME-*, each
# fuzzer's output in build/sanitize/fuzz-NAME.log. Exits non-zero when a fuzzer finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
fetch_seconds="${2:-$seconds}"
case "$seconds$fetch_seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds [fetch_seconds]]" >&2; exit 2 ;;
esac
[ $# -le 2 ] || { echo "usage: scripts/fuzz.sh [seconds [fetch_seconds]]" >&2; exit 2; }

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target bmp_fuzzer body_decoder_fuzzer settings_file_fuzzer

corpus="$(mktemp -d)"
# The fuzzers still running, by name: ended with the script.
declare -A fuzzer_pid
stop() {
  local pid
  for pid in "${fuzzer_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$corpus"
}
trap stop EXIT
trap 'exit 143' TERM INT
mkdir "$corpus/bmp" "$corpus/body-decoder" "$corpus/settings-file"
suite="$(pwd)/../shared/bmpsuite"
if [ -d "$suite" ]; then
  find "$suite" -name '*.bmp' -exec cp {} "$corpus/bmp/" \;
  echo "BMP reader: seeded with $(ls "$corpus/bmp" | wc -l) files from $suite"
else
  echo "BMP reader: no BMP Suite at $suite, fuzzing from an empty corpus"
fi
cp fuzz/corpus/body-decoder/* "$corpus/body-decoder/"
cp fuzz/corpus/settings-file/* "$corpus/settings-file/"
artifacts="build/sanitize/fuzz-artifacts"
mkdir -p "$artifacts"

# fuzz NAME SECONDS: runs build/sanitize/fuzz/NAME_fuzzer (underscores for dashes) in the
# background on its corpus. -rss_limit_mb leaves room for ASan's shadow memory above the BMP
# fuzzer's own area limit; -timeout makes a slow input a finding instead of a stall.
fuzz() {
  local name=$1 time=$2
  "build/sanitize/fuzz/${name//-/_}_fuzzer" "$corpus/$name" \
    -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$name-" -print_final_stats=1 >"build/sanitize/fuzz-$name.log" 2>&1 &
  fuzzer_pid[$name]=$!
}
fuzz bmp "$seconds"
fuzz body-decoder "$fetch_seconds"
fuzz settings-file "$fetch_seconds"

failed=0
for name in bmp body-decoder settings-file; do
  status=0
  wait "${fuzzer_pid[$name]}" || status=$?
  unset "fuzzer_pid[$name]"
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "build/sanitize/fuzz-$name.log")
  if [ $status -eq 0 ]; then
    echo "$name: nothing found in ${runs:-?} inputs"
  else
    echo "$name: a fault found (exit $status); its input is in $artifacts/, the end of its output:"
    tail -n 40 "build/sanitize/fuzz-$name.log"
    failed=1
  fi
done
exit $failed

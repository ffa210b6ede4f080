#!/usr/bin/env bash
# Builds the sanitize preset and runs the BMP reader's fuzzer for SECONDS (default 60): each input
# is read from memory, from a file and from a stream without a length, and the three readings must
# agree. Seeded with the BMP Suite's images when the suite lies beside the checkout. The seeds are
# copied into a temporary corpus that is removed afterwards; inputs that crash are kept in
# build/sanitize/fuzz-artifacts/. Exits non-zero when the fuzzer finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target bmp_fuzzer

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
trap 'exit 143' TERM INT
suite="$(pwd)/../shared/bmpsuite"
if [ -d "$suite" ]; then
  find "$suite" -name '*.bmp' -exec cp {} "$corpus/" \;
  echo "Seeded with $(ls "$corpus" | wc -l) files from $suite"
else
  echo "No BMP Suite at $suite: fuzzing from an empty corpus"
fi
artifacts="build/sanitize/fuzz-artifacts"
mkdir -p "$artifacts"

# -rss_limit_mb leaves room for ASan's shadow memory above the fuzzer's own area limit;
# -timeout makes a slow input a finding instead of a stall.
build/sanitize/fuzz/bmp_fuzzer "$corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1

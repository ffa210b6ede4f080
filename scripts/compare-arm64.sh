#!/usr/bin/env bash
# Runs homothety-render of the x86-64 build and of the arm64 build (under qemu-user) on the same
# pictures and fails unless both write the same bytes, print the same messages and exit alike.
# The pictures: the sample picture, seeded random pictures of odd sizes (bottom-up and top-down),
# and files that make the run fail.
# Usage: scripts/compare-arm64.sh [X86_64_BUILD_DIR [AARCH64_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
native_build=${1:-build/default}
arm_build=${2:-build/aarch64}
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$native_build/tools/sample/make-sample" "$work/sample.bmp" >/dev/null
seed=1
for size in "1 1" "2 3" "7 5" "333 501" "1001 17" "3 997" "641 479" "1503 1001" "70001 3"; do
  python3 bench/make_picture.py $size $seed "$work/random-${size/ /x}.bmp"
  seed=$((seed + 1))
done
# A top-down copy (negative height) of one random picture.
python3 - "$work/random-641x479.bmp" "$work/topdown-641x479.bmp" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
rows = [data[54 + r * stride:54 + (r + 1) * stride] for r in range(height)]
struct.pack_into("<i", data, 22, -height)
data[54:] = b"".join(reversed(rows))
open(sys.argv[2], "wb").write(data)
PY
: >"$work/empty.bmp"
head -c 100 "$work/random-333x501.bmp" >"$work/truncated.bmp"

# Both runs exit alike, print the same and write the same file, or none.
same() {
  local name=$1
  [ "$native_status" = "$arm_status" ] || return 1
  cmp -s "$work/$name.x86_64.log" "$work/$name.aarch64.log" || return 1
  if [ -e "$work/$name.x86_64.out" ] || [ -e "$work/$name.aarch64.out" ]; then
    cmp "$work/$name.x86_64.out" "$work/$name.aarch64.out" || return 1
  fi
}

failures=0
for picture in "$work"/*.bmp; do
  name=$(basename "$picture" .bmp)
  native_status=0 arm_status=0
  "$native_build/tools/render/homothety-render" "$picture" "$work/$name.x86_64.out" \
    >"$work/$name.x86_64.log" 2>&1 || native_status=$?
  "$qemu" -L /usr/aarch64-linux-gnu "$arm_build/tools/render/homothety-render" "$picture" \
    "$work/$name.aarch64.out" >"$work/$name.aarch64.log" 2>&1 || arm_status=$?
  if ! same "$name"; then
    echo "DIFFERENT $name: x86-64 exit $native_status, arm64 exit $arm_status"
    failures=$((failures + 1))
  else
    echo "same      $name (exit $native_status)"
  fi
done
total=$(ls "$work"/*.bmp | wc -l)
echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

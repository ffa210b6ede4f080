#!/usr/bin/env bash
# Runs homothety-render of every build that runs on this machine on the same pictures and fails
# unless all of them write the same bytes, print the same messages and exit alike: the x86-64
# build natively, the arm64 and i686 builds under qemu-user, the 64-bit Windows build under Wine.
# The pictures: the sample picture, seeded random pictures of odd sizes (bottom-up and top-down),
# and files that make the run fail.
# Usage: scripts/compare-builds.sh [PRESET...]   (default: default aarch64 i686 windows; each
#                                                 preset's build in build/PRESET)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default aarch64 i686 windows)

# How each preset's homothety-render is started.
runner() {
  case $1 in
    default) echo "build/default/tools/render/homothety-render" ;;
    aarch64) echo "$(command -v qemu-aarch64-static || command -v qemu-aarch64) -L /usr/aarch64-linux-gnu build/aarch64/tools/render/homothety-render" ;;
    i686) echo "$(command -v qemu-i386-static || command -v qemu-i386) -L /usr/i686-linux-gnu build/i686/tools/render/homothety-render" ;;
    windows) echo "cmake/wine-run.sh build/windows/tools/render/homothety-render.exe" ;;
    *) echo "unknown preset $1" >&2; return 1 ;;
  esac
}
for preset in "${presets[@]}"; do
  program=$(runner "$preset")
  program=${program##* }
  [ -f "$program" ] || { echo "$program is missing: build the $preset preset first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$(runner "${presets[0]}" | sed 's|tools/render/homothety-render|tools/sample/make-sample|') "$work/sample.bmp" >/dev/null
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

# Every build exits alike, prints the same and writes the same file, or none, as the first.
failures=0
for picture in "$work"/*.bmp; do
  name=$(basename "$picture" .bmp)
  verdict=same
  report=""
  for preset in "${presets[@]}"; do
    status=0
    # shellcheck disable=SC2046 # the runner is a command and its arguments
    $(runner "$preset") "$picture" "$work/$name.$preset.out" >"$work/$name.$preset.log" 2>&1 || status=$?
    echo "$status" >"$work/$name.$preset.status"
    report+=" $preset exit $status"
    first=${presets[0]}
    if ! cmp -s "$work/$name.$first.status" "$work/$name.$preset.status" ||
       ! cmp -s "$work/$name.$first.log" "$work/$name.$preset.log"; then
      verdict=DIFFERENT
    elif [ -e "$work/$name.$first.out" ] || [ -e "$work/$name.$preset.out" ]; then
      cmp -s "$work/$name.$first.out" "$work/$name.$preset.out" || verdict=DIFFERENT
    fi
  done
  if [ $verdict = same ]; then
    echo "same      $name (exit $(cat "$work/$name.${presets[0]}.status"))"
  else
    echo "DIFFERENT $name:$report"
    failures=$((failures + 1))
  fi
done
total=$(ls "$work"/*.bmp | wc -l)
echo "${presets[*]}: $((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

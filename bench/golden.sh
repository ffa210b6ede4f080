#!/usr/bin/env bash
# Checks that homothety-render still paints exactly the recorded pixels: renders seeded random
# pictures and compares the outputs' SHA-256 with golden.sha256. Run it before and after any change
# meant to make the pixel pass faster; the hashes must not move.
#   bench/golden.sh [BUILD_DIR]        compare (default build/default)
#   bench/golden.sh --record [BUILD_DIR]  rewrite golden.sha256 from the current build
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
record=0
if [ "${1:-}" = "--record" ]; then record=1; shift; fi
build="${1:-$here/../build/default}"
render="$build/tools/render/homothety-render"
[ -x "$render" ] || { echo "golden.sh: $render not built" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sizes=(1x1 3x3 300x479 501x333 2000x2000 6000x4000)
for size in "${sizes[@]}"; do
  python3 "$here/make_picture.py" "${size%x*}" "${size#*x}" 7 "$work/in-$size.bmp"
  "$render" "$work/in-$size.bmp" "$work/out-$size.bmp"
done
(cd "$work" && sha256sum out-*.bmp) >"$work/actual.sha256"
if [ $record -eq 1 ]; then
  cp "$work/actual.sha256" "$here/golden.sha256"
  echo "golden.sh: recorded $(wc -l <"$here/golden.sha256") hashes"
  exit 0
fi
if diff -u "$here/golden.sha256" "$work/actual.sha256"; then
  echo "golden.sh: all ${#sizes[@]} pictures render identically"
else
  echo "golden.sh: the rendered pixels changed" >&2
  exit 1
fi

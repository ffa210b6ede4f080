#!/usr/bin/env bash
# Runs the checks of .clang-tidy over every source file in src/: no function longer than 80 lines
# or with a cognitive complexity above 25. The Linux files are read through the default build's
# compile commands, the Windows files (...Win32.cpp, forms/win32/) through the windows build's;
# a build that is not configured yet is configured first (nothing is compiled).
#   scripts/tidy.sh          the checks; fails when a function is over a limit
#   scripts/tidy.sh --list   every function with its lines and cognitive complexity, the longest
#                            first, over the limits or not
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

list=false
case "${1:-}" in
  --list) list=true ;;
  "") ;;
  *) echo "usage: tidy.sh [--list]" >&2; exit 2 ;;
esac
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy.sh: clang-tidy is missing (Debian's clang-tidy-14; scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The files of src/ that a build compiles, from its compile commands (Qt's generated files left out).
sources_of() {
  python3 - "$root/build/$1/compile_commands.json" "$root/src/" <<'PY'
import json, sys
commands, src = sys.argv[1:3]
for f in sorted({e["file"] for e in json.load(open(commands))}):
    if f.startswith(src) and f.endswith(".cpp") and "_autogen/" not in f:
        print(f)
PY
}

# For --list, every function is reported: both limits at 0.
config=()
if $list; then
  config=(--config="{Checks: '-*,readability-function-cognitive-complexity,readability-function-size',
    HeaderFilterRegex: '.*/src/.*',
    CheckOptions: [{key: readability-function-cognitive-complexity.Threshold, value: 0},
                   {key: readability-function-size.LineThreshold, value: 0}]}")
fi

reports=$(mktemp -d)
output="$reports/all"
trap 'rm -rf "$reports"' EXIT
status=0
for preset in default windows; do
  [ -f "build/$preset/compile_commands.json" ] || cmake --preset "$preset" >/dev/null
  extra=()
  if [ "$preset" = windows ]; then
    # clang reads the MinGW compiler's commands as its own, given the target and that compiler's
    # C++ and Windows headers (not its own intrinsics, which clang brings itself).
    gxx=$(python3 -c 'import json, sys
print(next(e["command"].split()[0] for e in json.load(open(sys.argv[1])) if e["file"].endswith(".cpp")))' \
      "build/$preset/compile_commands.json")
    extra=(--extra-arg-before=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
    while read -r dir; do
      case "$dir" in */include | */include-fixed) ;; *) extra+=(--extra-arg-before=-isystem"$dir") ;; esac
    done < <(echo | "$gxx" -std=c++20 -E -x c++ - -v 2>&1 |
             sed -n '/#include <...> search starts here:/,/End of search list./p' | sed '1d;$d')
    extra+=(--extra-arg-before=-isystem/usr/x86_64-w64-mingw32/include)
  fi
  # One clang-tidy for each file, each writing a report of its own: reports written side by side
  # into one file would mix their lines.
  export TIDY="$tidy" PRESET="$preset" REPORTS="$reports"
  sources_of "$preset" | xargs -P "$(nproc)" -I{} sh -c \
    'f=$1; shift; "$TIDY" -p "build/$PRESET" --quiet "$@" "$f" >"$REPORTS/$PRESET-$(echo "$f" | tr / _).txt" 2>/dev/null' \
    tidy {} "${config[@]}" "${extra[@]}" || status=1
done
cat "$reports"/*.txt >"$output"

if $list; then
  # One line for each function (a file compiled by both builds reports its functions twice).
  python3 - "$output" "$root/" <<'PY'
import re, sys
text, root = open(sys.argv[1]).read(), sys.argv[2]
functions = {}
for m in re.finditer(r"^(\S+?):(\d+):\d+: warning: function '([^']+)' (?:has cognitive complexity of (\d+)|exceeds)", text, re.M):
    key = (m[1].replace(root, ""), int(m[2]), m[3])
    entry = functions.setdefault(key, [0, 0])
    if m[4]:
        entry[1] = int(m[4])
for m in re.finditer(r"^(\S+?):(\d+):\d+: note: (\d+) lines including", text, re.M):
    for key, entry in functions.items():
        if key[0] == m[1].replace(root, "") and key[1] == int(m[2]):
            entry[0] = int(m[3])
print(f"{'lines':>5} {'complexity':>10}  function")
for (path, line, name), (lines, complexity) in sorted(functions.items(), key=lambda f: (-f[1][0], -f[1][1])):
    print(f"{lines:5} {complexity:10}  {name} ({path}:{line})")
PY
  exit 0
fi
# A function over a limit is reported as an error (.clang-tidy makes its warnings errors), and so
# is code that clang cannot read; each once, though several files include it.
if grep -q ": \(warning\|error\): " "$output"; then
  grep ": \(warning\|error\): " "$output" | sed "s|^$root/||" | awk '!seen[$0]++'
  exit 1
fi
[ $status -eq 0 ] || { echo "tidy.sh: clang-tidy failed" >&2; exit 1; }
echo "tidy.sh: every function in src/ keeps the limits of .clang-tidy"

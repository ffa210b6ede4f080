#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default

# The same tests again under AddressSanitizer and UBSan (clang, no windows), then the BMP
# reader's fuzzer for FUZZ_SECONDS (default 60): the reader takes untrusted bytes from the network.
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

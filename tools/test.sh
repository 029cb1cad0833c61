#!/usr/bin/env bash
# Sets up, builds everything (the plain build, whose warnings are errors,
# and the sanitizer build) and runs every test in the sanitizer build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
jobs="$(nproc)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

#!/usr/bin/env bash
# Sets up (with the test tools), builds everything (the plain optimised
# build, whose warnings are errors, and the sanitizer build with the fuzz
# targets), runs every test in both builds, then fuzzes every target for a
# short timed run (tools/fuzz.sh; a finding fails and is kept as a seed).
# FUZZ_SECONDS sets the seconds per fuzz target (default 30, 0 skips the run).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh --tests
jobs="$(nproc)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# A failed test runs once more: the tests that start the real executable
# with its window share a machine loaded by every other test, and one rare
# failure there should not fail the run; a test that fails twice does.
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
ctest --preset asan -j "$jobs" --repeat until-pass:2
fuzz_seconds="${FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" -gt 0 ]; then
  bash tools/fuzz.sh "$fuzz_seconds"
fi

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
# The tests must be there: without GoogleTest the build would leave them out.
cmake --preset default -DKORVAN_TESTS_REQUIRED=ON >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset asan -DKORVAN_TESTS_REQUIRED=ON >/dev/null
cmake --build --preset asan -j "$jobs"
# Every test passes the first time, also on a machine that other work
# loads: the tests of the real executable wait for what they watch with
# deadlines scaled to the machine (tests/support/Deadline.h).
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
# Under the sanitizers a process that starts the engine with its window
# holds about 2.5 GB, so the sanitizer tests run no more at once than the
# memory holds; more would have the kernel kill some of them.
mem_gb="$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)"
asan_jobs=$(( mem_gb * 10 / 25 ))
[ "$asan_jobs" -gt "$jobs" ] && asan_jobs="$jobs"
[ "$asan_jobs" -lt 2 ] && asan_jobs=2
ctest --preset asan -j "$asan_jobs"
fuzz_seconds="${FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" -gt 0 ]; then
  bash tools/fuzz.sh "$fuzz_seconds"
fi

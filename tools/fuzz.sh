#!/usr/bin/env bash
# A short timed run of every fuzz target of the sanitizer build, in parallel:
# `bash tools/fuzz.sh [seconds per target]` (default 30). Each target starts
# from its seed corpus in fuzz/corpus/<name>/ and works in a copy under
# build-asan/fuzz-run/, so what it finds along the way stays out of the
# sources. An input that crashes a target, leaks or times out is a finding:
# it is copied into the target's seed corpus (so that every later test run
# replays it) and the run fails, naming it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-30}"
bin="build-asan/fuzz"
work="build-asan/fuzz-run"
if [ ! -d "$bin" ]; then
  echo "fuzz: no $bin; build the asan preset first" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
targets=()
for exe in "$bin"/fuzz_*; do
  [ -x "$exe" ] || continue
  targets+=("$(basename "$exe")")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets in $bin" >&2
  exit 1
fi

run_one() {
  local target="$1" seconds="$2" bin="$3" work="$4"
  local name="${target#fuzz_}"
  local dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/tmp"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -r "fuzz/corpus/$name/." "$dir/corpus/"
  fi
  # The temporary folders a target makes (and a client library's runtime
  # folder) stay in its work folder: a run that ends on a finding cannot
  # remove its own.
  if TMPDIR="$dir/tmp" XDG_RUNTIME_DIR="$dir/tmp/runtime" "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1; then
    local execs
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)"
    echo "fuzz: $name: ${execs:-?} runs in ${seconds} s, no finding"
    return 0
  fi
  echo "fuzz: $name: FINDING (log: $dir/log)"
  touch "$work/$name.finding"
  tail -n 40 "$dir/log" | sed "s/^/  $name: /"
  local f
  for f in "$dir/findings"/*; do
    [ -f "$f" ] || continue
    mkdir -p "fuzz/corpus/$name"
    cp "$f" "fuzz/corpus/$name/finding-$(basename "$f")"
    echo "fuzz: $name: kept as seed fuzz/corpus/$name/finding-$(basename "$f")"
  done
  return 1
}
export -f run_one

jobs="$(nproc)"
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
if printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$bin" "$work"; then
  echo "fuzz: no findings"
else
  # Named once more at the very end: a long log is often read from its tail.
  found="$( (cd "$work" && ls -- *.finding 2>/dev/null || true) | sed 's/\.finding$//' | tr '\n' ' ')"
  echo "fuzz: findings in: ${found:-?}; each is now a seed in fuzz/corpus/ and fails the corpus replay until fixed" >&2
  exit 1
fi

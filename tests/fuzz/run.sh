#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build folder for a fixed time on its seed corpus and fails on the first crash,
# leak, time-out or broken invariant. New inputs go into a working corpus under the build folder, so the seeds in
# tests/fuzz/corpus stay as checked in; a crashing input is written there as crash-*, leak-* or timeout-*.
#
#   tests/fuzz/run.sh BUILD_FOLDER [SECONDS_PER_TARGET] [TARGET...]     (30 s per target, every target by default)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:?usage: tests/fuzz/run.sh BUILD_FOLDER [SECONDS_PER_TARGET] [TARGET...]}
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

for target in "${targets[@]}"; do
  program="$build/tests/fuzz/fuzz_$target"
  work="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  echo "== fuzz_$target: ${seconds} s"
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$target" 2>"$build/fuzz-$target.log" &
  pid=$!
  wait "$pid" || {
    tail -n 60 "$build/fuzz-$target.log"
    echo "fuzz_$target failed; the input is in $artifacts" >&2
    exit 1
  }
  # A run that ends cleanly takes its scratch folder with it.
  if [ -e "${TMPDIR:-/tmp}/vek-fuzz-$pid" ]; then
    echo "fuzz_$target left its scratch folder ${TMPDIR:-/tmp}/vek-fuzz-$pid behind" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$target.log" || true
done

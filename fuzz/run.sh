#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each from its checked-in
# corpus for SECONDS (default 60), all three side by side. New inputs go to a
# scratch copy of the corpus; findings (crash-*, timeout-*, oom-*) land in
# build-fuzz/findings/. Exits non-zero on any finding.
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null)

mkdir -p "$build/findings"
mapfile -t progs <"$build/programs.list"
pids=()
for prog in "${progs[@]}"; do
  work=$build/corpus/$prog
  mkdir -p "$work"
  "$build/fuzz/${prog}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/${prog}-" \
    "$work" "$root/fuzz/corpus/$prog" >"$build/$prog.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!progs[@]}"; do
  prog=${progs[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/$prog.log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$build/$prog.log" | tail -n 1)
    echo "fuzz $prog: ${runs:-?} runs, $cov, no findings"
  else
    echo "fuzz $prog: FINDING (see $build/$prog.log)"
    tail -n 40 "$build/$prog.log"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# --stress against its targets, median wall seconds of RUNS rounds:
#  - each of the tests' wrong solutions found and shrunk, on two processors
#    (taskset 0,1, -j 2): the seconds, and the report's lines and runs;
#  - the hunt's rounds per second with a correct solution (the filter
#    itself, -j1), at -j 1 and -j N (N the processors), against N separate
#    -j1 hunts on N seeds at once, the configurations alternating.
# Usage: bench/stress.sh [RUNS] [BUILD_DIR]   (default 5, build)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${2:-$root/build}
cores=$(nproc)
rounds=$((250 * cores))
mapfile -t progs <"$build/programs.list"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

echo "found and shrunk on two processors (-j 2), median of $runs:"
for prog in "${progs[@]}"; do
  wrong=$build/tests/wrong_$prog
  ts=()
  for _ in $(seq "$runs"); do
    ts+=("$(secs taskset -c 0,1 "$build/$prog" -j2 --stress="$wrong")")
  done
  report=$(taskset -c 0,1 "$build/$prog" -j2 --stress="$wrong" | grep 'shrunk:' || true)
  printf '  %-10s %6.2f s  %s\n' "$prog" "$(printf '%s\n' "${ts[@]}" | median)" \
    "$(echo "$report" | sed 's/^ *shrunk: *//')"
done

echo "hunting $rounds rounds, a correct solution, median of $runs:"
for prog in "${progs[@]}"; do
  one=() many=() apart=()
  cmd="$build/$prog -j1"
  for _ in $(seq "$runs"); do
    one+=("$(secs "$build/$prog" -j1 --stress="$cmd" --runs=$((rounds / cores)))")
    many+=("$(secs "$build/$prog" -j"$cores" --stress="$cmd" --runs=$rounds)")
    apart+=("$(secs bash -c "for i in \$(seq $cores); do \"$build/$prog\" -j1 \
      --stress='$cmd' --runs=$((rounds / cores)) --seed=\$((i * 100000)) & done; wait")")
  done
  t1=$(printf '%s\n' "${one[@]}" | median)
  tn=$(printf '%s\n' "${many[@]}" | median)
  ta=$(printf '%s\n' "${apart[@]}" | median)
  # Rounds per second: -j1 made a share of the rounds.
  r1=$(echo "$rounds / $cores / $t1" | bc -l)
  rn=$(echo "$rounds / $tn" | bc -l)
  ra=$(echo "$rounds / $ta" | bc -l)
  printf '  %-10s -j1 %7.0f/s   -j%s %7.0f/s (%.2f x N of -j1)   %s processes %7.0f/s\n' \
    "$prog" "$r1" "$cores" "$rn" "$(echo "$rn / $r1 / $cores" | bc -l)" "$cores" "$ra"
done

#!/usr/bin/env bash
# --stress on a given test set: COUNT FILEs of --generate=random (seeds 1
# to COUNT) judged at -j 1 and at -j JOBS by two correct solutions, the
# plain program (scanf, printf: a solution as a judge sees one) and the
# filter itself (-j1, a run of a few milliseconds, where the hunt's own
# cost a FILE shows), the job counts alternating, median wall seconds of
# RUNS each and the speed-up; then the table of the tests' wrong solution
# at both job counts, the measures masked, compared line for line.
# Usage: bench/given.sh [RUNS] [BUILD_DIR] [JOBS] [COUNT]
#   (default 5, build, 8, 200)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${2:-$root/build}
jobs=${3:-8}
count=${4:-200}
mapfile -t progs <"$build/programs.list"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
# The table with what each run took masked: the part that varies.
masked() {
  sed -E 's/\(wall [0-9.]+ s, CPU [0-9.]+ s, peak [0-9.]+ MiB; the filter: CPU [0-9.]+ s\)/(...)/' |
    sed -n "1,/^[a-z]*: --stress: $count FILEs: /p"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "$count FILEs of --generate=random, two correct solutions, median of $runs:"
for prog in "${progs[@]}"; do
  mkdir "$tmp/$prog"
  files=()
  for seed in $(seq "$count"); do
    f=$tmp/$prog/$(printf '%03d' "$seed").in
    "$build/$prog" --generate=random --seed="$seed" >"$f"
    files+=("$f")
  done
  bytes=$(cat "${files[@]}" | wc -c)
  speed=()
  for solution in "$build/bench/plain/$prog" "$build/$prog -j1"; do
    one=() many=()
    for _ in $(seq "$runs"); do
      one+=("$(secs "$build/$prog" -j1 --stress="$solution" "${files[@]}")")
      many+=("$(secs "$build/$prog" -j"$jobs" --stress="$solution" "${files[@]}")")
    done
    t1=$(printf '%s\n' "${one[@]}" | median)
    tn=$(printf '%s\n' "${many[@]}" | median)
    speed+=("$(printf '%.2f s / %.2f s (%.1f x)' "$t1" "$tn" "$(echo "$t1 / $tn" | bc -l)")")
  done
  wrong=$build/tests/wrong_$prog
  "$build/$prog" -j1 --stress="$wrong" "${files[@]}" | masked >"$tmp/one" || true
  "$build/$prog" -j"$jobs" --stress="$wrong" "${files[@]}" | masked >"$tmp/many" || true
  if cmp -s "$tmp/one" "$tmp/many"; then
    same="the same table ($(tail -n 1 "$tmp/one" | sed 's/^.*FILEs: //'))"
  else
    same="TABLES DIFFER"
  fi
  printf '  %-10s %4d MB  -j1 / -j%s: plain %s, the filter %s; %s\n' "$prog" \
    $((bytes / 1000000)) "$jobs" "${speed[0]}" "${speed[1]}" "$same"
done

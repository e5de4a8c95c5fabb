#!/usr/bin/env bash
# How the filters scale with jobs: each large input answered with -j 1, 2,
# 4, 8 and 16 (as far as the machine has processors, and 16 on a smaller
# machine too, oversubscribed), against the same input framed (--frame),
# cut into N pieces (split -n l/N) and answered by N separate -j1
# processes at once, N the processors. Median wall seconds of RUNS rounds,
# the configurations alternating within a round; the speed-up over -j 1;
# the peak memory of one process (for the N processes, of the largest).
# With BASE_DIR, a build to compare with (another branch's): each of its
# runs follows the same run of BUILD_DIR, and its rows follow, marked
# "(base)", with the ratio of the two medians at each column.
# Usage: bench/scaling.sh [RUNS] [BUILD_DIR] [BASE_DIR]
#        (default 5, build-bench, none)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${2:-$root/build-bench}
base=${3:-}
if [ -z "${2:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build --preset bench --target $(cat "$build/programs.list") >/dev/null)
fi
data=$here/data/scaling
mkdir -p "$data"
cores=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The inputs: name, filter, generator arguments.
inputs="regulate-many regulate --generate=max --seed=5 --cases=32 --cables=95000 --requests=300000
regulate-long regulate --generate=max --seed=5 --cases=1 --requests=3000000
shapematch-pairs shapematch --generate=matching --seed=5 --cases=1000
program-lists program --generate=random --seed=5 --cases=400000"
while read -r name prog args; do
  # shellcheck disable=SC2086
  [ -s "$data/$name.in" ] || "$build/$prog" $args >"$data/$name.in"
  [ -s "$data/$name.framed" ] || "$build/$prog" --frame "$data/$name.in" >"$data/$name.framed"
  mkdir -p "$data/$name.$cores"
  [ -s "$data/$name.$cores/piece.00" ] ||
    split -d -n "l/$cores" "$data/$name.framed" "$data/$name.$cores/piece."
done <<<"$inputs"

jobs_list=()
for j in 1 2 4 8 16; do
  if ((j <= cores)) || ((j == 16)); then jobs_list+=("$j"); fi
done

# one KEY COMMAND...: appends "seconds peak-kb" to $tmp/KEY
one() {
  local key=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat "$tmp/kb")" \
    >>"$tmp/$key"
}
filter_run() {  # filter_run BUILD PROG JOBS INPUT
  /usr/bin/time -f %M -o "$tmp/kb" "$1/$2" "-j$3" "$4" >/dev/null
}
processes_run() {  # processes_run BUILD PROG DIR: one -j1 process a piece
  local p i=0
  for p in "$3"/piece.*; do
    /usr/bin/time -f %M -o "$tmp/kb.$i" "$1/$2" -j1 "$p" >/dev/null &
    i=$((i + 1))
  done
  wait
  sort -g "$tmp"/kb.* | tail -n 1 >"$tmp/kb"
  rm -f "$tmp"/kb.*
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { sort -g -k2 | tail -n 1 | awk '{ printf "%.0f", $2 / 1024 }'; }

header="| input | MB |"
rule="|---|---:|"
for j in "${jobs_list[@]}"; do
  header+=" -j$j |"
  rule+="---:|"
done
header+=" $cores processes | peak MB -j1 / -j$cores |"
rule+="---:|---:|"
echo "$header"
echo "$rule"
# row NAME MB SIDE: the medians of $tmp/SIDE.*, as speed-ups over its -j1.
row() {
  local r="| $1 | $2 |" one s j jn
  one=$(cut -d' ' -f1 "$tmp/$3.1" | median)
  for j in "${jobs_list[@]}" p; do
    s=$(cut -d' ' -f1 "$tmp/$3.$j" | median)
    if [ "$j" = 1 ]; then
      r+=" ${s} s |"
    else
      r+=" $(awk -v a="$one" -v b="$s" 'BEGIN { printf "%.2f×", a / b }') |"
    fi
  done
  jn=$cores
  [ -f "$tmp/$3.$jn" ] || jn=${jobs_list[-1]}
  r+=" $(peak <"$tmp/$3.1") / $(peak <"$tmp/$3.$jn") |"
  echo "$r"
}
# ratio NAME: the medians of this build over the base's, column by column.
ratio() {
  local r="| $1 (time / base's) | |" j a b
  for j in "${jobs_list[@]}" p; do
    a=$(cut -d' ' -f1 "$tmp/r.$j" | median)
    b=$(cut -d' ' -f1 "$tmp/b.$j" | median)
    r+=" $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }') |"
  done
  echo "$r |"
}
while read -r name prog _; do
  rm -f "$tmp"/r.* "$tmp"/b.*
  for ((r = 0; r < runs; r++)); do
    for j in "${jobs_list[@]}"; do
      one "r.$j" filter_run "$build" "$prog" "$j" "$data/$name.in"
      [ -z "$base" ] || one "b.$j" filter_run "$base" "$prog" "$j" "$data/$name.in"
    done
    one r.p processes_run "$build" "$prog" "$data/$name.$cores"
    [ -z "$base" ] || one b.p processes_run "$base" "$prog" "$data/$name.$cores"
  done
  mb=$(($(stat -c %s "$data/$name.in") / 1000000))
  row "$name" "$mb" r
  if [ -n "$base" ]; then
    row "$name (base)" "$mb" b
    ratio "$name"
  fi
done <<<"$inputs"

#!/usr/bin/env bash
# Builds Release, generates the benchmark inputs once, runs every program on
# them several times and prints median seconds and peak memory per input.
# Usage: bench/run.sh [RUNS]   (default 5)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
data=$here/data

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target regulate shapematch program >/dev/null

mkdir -p "$data"
gen() {  # gen FILE COMMAND...: writes FILE unless it is there already
  local file=$data/$1
  shift
  [ -s "$file" ] || "$@" >"$file"
}
gen regulate-heavy.in python3 "$here/gen_regulate.py" heavy --seed 1
gen regulate-resets.in python3 "$here/gen_regulate.py" resets --seed 2
gen regulate-tiny.in echo "0 0 0 0"
gen shapematch-matching.in python3 "$here/gen_shapematch.py" matching --seed 3 --pairs 20
gen program-mixed.in python3 "$here/gen_program.py" --seed 4 --cases 20000
gen program-small.in python3 "$here/gen_program.py" --seed 5 --cases 20000 --span 12

measure() {  # measure PROGRAM INPUT: "median_seconds peak_kb"
  local prog=$1 input=$2 i
  local times=() mem=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$data/.time" "$build/$prog" <"$input" >/dev/null
    read -r t m <"$data/.time"
    times+=("$t")
    ((m > mem)) && mem=$m
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  echo "$median $mem"
}

printf '| %-10s | %-22s | %9s | %9s |\n' program input "median s" "peak MB"
printf '|%s|%s|%s|%s|\n' ------------ ------------------------ ----------- -----------
for row in regulate:regulate-heavy regulate:regulate-resets regulate:regulate-tiny \
           shapematch:shapematch-matching program:program-mixed program:program-small; do
  prog=${row%%:*} input=${row#*:}
  read -r s kb < <(measure "$prog" "$data/$input.in")
  printf '| %-10s | %-22s | %9s | %9.1f |\n' "$prog" "$input" "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done

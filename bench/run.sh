#!/usr/bin/env bash
# Builds Release, generates the benchmark inputs once, runs every program on
# them several times and prints median seconds and peak memory per input.
# Then, once each, the large inputs that repeat them, read from a file and
# from a pipe: peak memory must not grow with the input.
# Usage: bench/run.sh [RUNS]   (default 5; 0 skips the first table)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
data=$here/data

(cd "$root" && cmake --preset bench >/dev/null &&
  cmake --build --preset bench --target regulate shapematch program >/dev/null)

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

# repeat COPIES FILE TERMINATOR: FILE's cases COPIES times, then the terminator.
repeat() {
  local copies=$1 file=$data/$2 end=$3 i
  local body
  body=$(mktemp)
  head -c -"${#end}" "$file" >"$body"
  for ((i = 0; i < copies; i++)); do cat "$body"; done
  printf '%s' "$end"
  rm -f "$body"
}
gen program-mixed-x100.in repeat 100 program-mixed.in $'0\n'
gen shapematch-matching-x100.in repeat 100 shapematch-matching.in $'Q\r\n'
gen regulate-heavy-x10.in repeat 10 regulate-heavy.in $'0 0 0 0\n'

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

if ((runs > 0)); then
printf '| %-10s | %-22s | %9s | %9s |\n' program input "median s" "peak MB"
printf '|%s|%s|%s|%s|\n' ------------ ------------------------ ----------- -----------
for row in regulate:regulate-heavy regulate:regulate-resets regulate:regulate-tiny \
           shapematch:shapematch-matching program:program-mixed program:program-small; do
  prog=${row%%:*} input=${row#*:}
  read -r s kb < <(measure "$prog" "$data/$input.in")
  printf '| %-10s | %-22s | %9s | %9.1f |\n' "$prog" "$input" "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
done
fi

# From a pipe, the filter sees no size and reads as the input arrives.
once() {  # once PROGRAM INPUT file|pipe: "seconds peak_kb"
  local prog=$build/$1 input=$2
  if [ "$3" = file ]; then
    /usr/bin/time -f "%e %M" -o "$data/.time" "$prog" <"$input" >/dev/null
  else
    cat "$input" | /usr/bin/time -f "%e %M" -o "$data/.time" "$prog" >/dev/null
  fi
  cat "$data/.time"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo
printf '| %-10s | %-26s | %8s | %9s | %9s |\n' program input "input MB" "file MB" "pipe MB"
printf '|%s|%s|%s|%s|%s|\n' ------------ ---------------------------- ---------- ----------- -----------
for row in program:program-mixed-x100 shapematch:shapematch-matching-x100 \
           regulate:regulate-heavy regulate:regulate-heavy-x10; do
  prog=${row%%:*} input=$data/${row#*:}.in
  read -r _ fkb < <(once "$prog" "$input" file)
  read -r _ pkb < <(once "$prog" "$input" pipe)
  printf '| %-10s | %-26s | %8s | %9s | %9s |\n' "$prog" "${row#*:}" \
    "$(mb $(($(stat -c %s "$input") / 1024)))" "$(mb "$fkb")" "$(mb "$pkb")"
done

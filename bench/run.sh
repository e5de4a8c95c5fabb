#!/usr/bin/env bash
# Builds Release, makes the benchmark inputs (bench/data.sh), and prints for
# each input the median seconds of RUNS runs with one job, with the default
# number of jobs and of the plain baseline (bench/plain/), the baseline's
# time over ours with one job, and the peak memory of ours. Then, once each,
# the peak memory on the large inputs read from a file and from a pipe:
# memory must not grow with the input. Runs of the three alternate.
# Usage: bench/run.sh [RUNS]   (default 5; 0 skips the first table)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
data=$here/data

(cd "$root" && cmake --preset bench >/dev/null &&
  cmake --build --preset bench --target $(sed 'p; s/^/plain_/' "$build/programs.list") \
    >/dev/null)
bash "$here/data.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

one() {  # one NAME COMMAND...: appends "seconds kb" to NAME
  local name=$1 start end
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$tmp/time" "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat "$tmp/time")" \
    >>"$tmp/$name"
}
median() { sort -g | sed -n "$(((runs + 1) / 2))p"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

if ((runs > 0)); then
  printf '| %-10s | %-23s | %6s | %6s | %7s | %7s | %7s | %7s |\n' program input \
    "-j1 s" "-jN s" "plain s" "plain/" "-j1 MB" "-jN MB"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ------------ ------------------------- -------- -------- \
    --------- --------- --------- ---------
  for row in regulate:regulate-heavy regulate:regulate-resets regulate:regulate-cluster \
             regulate:regulate-tiny shapematch:shapematch-matching \
             shapematch:shapematch-unordered shapematch:shapematch-collinear \
             shapematch:shapematch-groups shapematch:shapematch-empty \
             shapematch:shapematch-single program:program-mixed program:program-small \
             regulate:regulate-heavy-x10 shapematch:shapematch-matching-x10 \
             program:program-mixed-x10; do
    prog=${row%%:*} input=$data/${row#*:}.in
    rm -f "$tmp"/one "$tmp"/many "$tmp"/plain
    for ((i = 0; i < runs; i++)); do
      one one "$build/$prog" -j1 "$input"
      one many "$build/$prog" "$input"
      one plain sh -c "exec '$build/bench/plain/$prog' < '$input'"
    done
    s1=$(cut -d' ' -f1 "$tmp/one" | median) sn=$(cut -d' ' -f1 "$tmp/many" | median)
    sp=$(cut -d' ' -f1 "$tmp/plain" | median)
    m1=$(cut -d' ' -f2 "$tmp/one" | sort -g | tail -n1) mn=$(cut -d' ' -f2 "$tmp/many" | sort -g | tail -n1)
    ratio=$(awk -v p="$sp" -v o="$s1" 'BEGIN { if (o > 0) printf "%.1fx", p / o; else print "-" }')
    printf '| %-10s | %-23s | %6s | %6s | %7s | %7s | %7s | %7s |\n' "$prog" "${row#*:}" \
      "$s1" "$sn" "$sp" "$ratio" "$(mb "$m1")" "$(mb "$mn")"
  done
fi

# From a pipe, the filter sees no size and reads as the input arrives.
once() {  # once PROGRAM INPUT file|pipe: "seconds peak_kb"
  local prog=$build/$1 input=$2
  if [ "$3" = file ]; then
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$prog" "$input" >/dev/null
  else
    cat "$input" | /usr/bin/time -f "%e %M" -o "$tmp/time" "$prog" >/dev/null
  fi
  cat "$tmp/time"
}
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

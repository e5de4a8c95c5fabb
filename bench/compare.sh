#!/usr/bin/env bash
# Times two builds of the filters side by side on the benchmark inputs:
# runs alternate (A B B A A B ...) so that a noisy machine hurts both alike,
# and each row gives the median seconds and peak MB of each build, and
# whether their outputs are byte-identical.
# Usage: bench/compare.sh DIR_A DIR_B [RUNS] [PROGRAM:INPUT ...]
#   DIR_A and DIR_B hold programs of the same names (build-bench, or
#   build-bench/bench/plain for the plain baselines); OPTS_A and OPTS_B
#   give options to each side's runs (OPTS_A=-j1 OPTS_B=-j2). The inputs
#   come from bench/data, which bench/data.sh fills first if need be.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bench/compare.sh DIR_A DIR_B [RUNS] [PROGRAM:INPUT]..." >&2
  exit 2
fi
a=$1 b=$2 runs=${3:-5}
shift $(($# < 3 ? $# : 3))
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
bash "$here/data.sh"
read -ra opts_a <<<"${OPTS_A:-}"
read -ra opts_b <<<"${OPTS_B:-}"
rows=("$@")
if [ ${#rows[@]} -eq 0 ]; then
  rows=(regulate:regulate-heavy regulate:regulate-resets regulate:regulate-cluster
        regulate:regulate-tiny shapematch:shapematch-matching
        shapematch:shapematch-unordered shapematch:shapematch-collinear
        shapematch:shapematch-groups shapematch:shapematch-empty
        shapematch:shapematch-single program:program-mixed program:program-small)
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

one() {  # one BINARY INPUT OUT [OPTION]...: appends "seconds kb" to OUT.t
  local bin=$1 input=$2 out=$3
  shift 3
  local start=$EPOCHREALTIME end status=0
  /usr/bin/time -f "%M" -o "$tmp/time" "$bin" "$@" <"$input" >"$out.out" 2>"$out.err" ||
    status=$?
  end=$EPOCHREALTIME
  if [ "$status" -ne 0 ]; then
    echo "bench/compare.sh: $bin $* < $input failed with status $status:" >&2
    head -n 3 "$out.err" >&2
    exit 1
  fi
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat "$tmp/time")" \
    >>"$out.t"
}
median() { sort -g | sed -n "$(((runs + 1) / 2))p"; }

printf '| %-10s | %-22s | %8s | %8s | %8s | %8s | %-9s |\n' program input "A s" "B s" "A MB" "B MB" output
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------------ ------------------------ ---------- ---------- ---------- ---------- -----------
for row in "${rows[@]}"; do
  prog=${row%%:*} input=$data/${row#*:}.in
  for bin in "$a/$prog" "$b/$prog"; do
    if [ ! -x "$bin" ]; then
      echo "bench/compare.sh: no program $bin (build it first)" >&2
      exit 1
    fi
  done
  if [ ! -s "$input" ]; then
    echo "bench/compare.sh: no input $input" >&2
    exit 1
  fi
  rm -f "$tmp"/A.t "$tmp"/B.t
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      one "$a/$prog" "$input" "$tmp/A" "${opts_a[@]}"; one "$b/$prog" "$input" "$tmp/B" "${opts_b[@]}"
    else
      one "$b/$prog" "$input" "$tmp/B" "${opts_b[@]}"; one "$a/$prog" "$input" "$tmp/A" "${opts_a[@]}"
    fi
  done
  same=identical
  cmp -s "$tmp/A.out" "$tmp/B.out" || same=DIFFERENT
  # Only the terminator alone answers nothing.
  if [ ! -s "$tmp/A.out" ] && [ ! -s "$tmp/B.out" ] && [ "${row#*:}" != regulate-tiny ]; then
    echo "bench/compare.sh: both outputs of $row are empty" >&2
    exit 1
  fi
  as=$(cut -d' ' -f1 "$tmp/A.t" | median) bs=$(cut -d' ' -f1 "$tmp/B.t" | median)
  am=$(cut -d' ' -f2 "$tmp/A.t" | sort -g | tail -n1) bm=$(cut -d' ' -f2 "$tmp/B.t" | sort -g | tail -n1)
  printf '| %-10s | %-22s | %8s | %8s | %8.1f | %8.1f | %-9s |\n' "$prog" "${row#*:}" "$as" "$bs" \
    "$(awk -v k="$am" 'BEGIN { print k / 1024 }')" "$(awk -v k="$bm" 'BEGIN { print k / 1024 }')" "$same"
done

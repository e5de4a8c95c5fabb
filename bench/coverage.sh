#!/usr/bin/env bash
# The cost of --coverage against a plain run at the default jobs: 1,000
# generated cases of each profile of each filter (not `all`, which is them
# in turn; fewer where a profile's cases are large: regulate max 3,
# cluster its one), runs alternating, the
# median seconds and the peak memory of each and their time ratio and
# memory difference; then regulate on a chain of 7,999 cables asked 20,000
# times (what climbing each answer's chain would make quadratic); then the
# table of the rules each profile misses (what docs/coverage.md shows).
# Usage: bench/coverage.sh [RUNS]   (default 7; BUILD=DIR: that build's
# filters, as they are, instead of build-bench; JOBS=N: both runs with
# -j N; PROGRAMS="regulate ...": those filters alone)
set -euo pipefail
runs=${1:-7}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build-bench}
if [ -z "${BUILD:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build --preset bench --target $(cat "$build/programs.list") >/dev/null)
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs=${JOBS:+-j$JOBS}
programs=${PROGRAMS:-$(cat "$build/programs.list")}

# input PROGRAM PROFILE: the generated input's path
input() {
  local cases=1000
  case $1:$2 in
    regulate:max) cases=3 ;;
    regulate:cluster) cases=1 ;;
  esac
  local f=$tmp/$1-$2.in
  [ -f "$f" ] || "$build/$1" --generate="$2" --seed=1 --cases=$cases >"$f"
  echo "$f"
}

# pair A B: each run once in turn, RUNS times; "median-A peak-A median-B
# peak-B" (seconds, MB; the seconds from the shell's clock, to the
# microsecond)
pair() {
  local i t0
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$tmp/a" sh -c "$1 >/dev/null" 2>/dev/null || true
    echo "a $t0 $EPOCHREALTIME $(tail -n 1 "$tmp/a")"
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$tmp/b" sh -c "$2 >/dev/null" 2>/dev/null || true
    echo "b $t0 $EPOCHREALTIME $(tail -n 1 "$tmp/b")"
  done >"$tmp/pairs"
  for side in a b; do
    awk -v s=$side '$1 == s { print $3 - $2 }' "$tmp/pairs" | sort -g |
      awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.4f ", $1 }'
    awk -v s=$side '$1 == s && $4 > m { m = $4 } END { printf "%.1f ", m / 1024 }' "$tmp/pairs"
  done
  echo
}

# The chain: company 1 holds 1-2-...-8000 and, off it, a cable listed again
# for company 2; company 2 holds 1-8000, which company 1 asks for.
chain() {
  awk 'BEGIN {
    print "8080 8002 2 20000"
    for (i = 1; i < 8000; i++) print i, i + 1, 1
    print "4000 8001 1"; print "4000 8001 2"; print "1 8000 2"
    for (i = 0; i < 20000; i++) print "1 8000 1"
    print "0 0 0 0" }' >"$tmp/regulate-chain.in"
  echo "$tmp/regulate-chain.in"
}

row() {
  read -r cs cm ps pm < <(pair "$build/$2 $jobs --coverage $3" "$build/$2 $jobs $3")
  printf '| %-22s | %8s | %8s | %8s | %8s | %6s | %+7.1f |\n' "$1" "$ps" "$pm" "$cs" "$cm" \
    "$(awk -v c="$cs" -v p="$ps" 'BEGIN { printf "%.2f", (p > 0 ? c / p : 0) }')" \
    "$(awk -v c="$cm" -v p="$pm" 'BEGIN { print c - p }')"
}

printf '| %-22s | %8s | %8s | %8s | %8s | %6s | %7s |\n' input "plain s" "plain MB" \
  "cover s" "cover MB" ratio "+MB"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------------------------ ---------- ---------- ---------- \
  ---------- -------- ---------
for prog in $programs; do
  for profile in $("$build/$prog" --list-profiles | awk -F '\t' '$1 == "profile" && $2 != "all" { print $2 }'); do
    row "$prog $profile" "$prog" "$(input "$prog" "$profile")"
  done
done
if [[ " $programs " == *" regulate "* ]]; then
  row "regulate chain" regulate "$(chain)"
fi

# The rules none of a profile's answers reach.
echo
for prog in $programs; do
  for profile in $("$build/$prog" --list-profiles | awk -F '\t' '$1 == "profile" && $2 != "all" { print $2 }'); do
    missed=$("$build/$prog" --coverage=tsv "$(input "$prog" "$profile")" |
      awk -F '\t' '$2 == 0 { printf "%s%s", sep, $1; sep = ", " }')
    echo "- $prog $profile: ${missed:-none}"
  done
done

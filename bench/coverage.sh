#!/usr/bin/env bash
# The cost of --coverage against a plain run at the default jobs: 1,000
# generated cases of each profile of each filter (fewer where a profile's
# cases are large: regulate max 3, cluster its one), runs alternating, the
# median seconds and the peak memory of each and their ratio; then the
# table of the rules each profile misses (what docs/coverage.md shows).
# Usage: bench/coverage.sh [RUNS]   (default 7; BUILD=DIR: that build's
# filters, as they are, instead of build-bench)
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

printf '| %-22s | %8s | %8s | %8s | %8s | %6s |\n' input "plain s" "plain MB" \
  "cover s" "cover MB" ratio
printf '|%s|%s|%s|%s|%s|%s|\n' ------------------------ ---------- ---------- ---------- \
  ---------- --------
for prog in $(cat "$build/programs.list"); do
  for profile in $("$build/$prog" --list-profiles | awk -F '\t' '$1 == "profile" { print $2 }'); do
    f=$(input "$prog" "$profile")
    read -r cs cm ps pm < <(pair "$build/$prog --coverage $f" "$build/$prog $f")
    printf '| %-22s | %8s | %8s | %8s | %8s | %6s |\n' "$prog $profile" "$ps" "$pm" "$cs" "$cm" \
      "$(awk -v c="$cs" -v p="$ps" 'BEGIN { printf "%.2f", (p > 0 ? c / p : 0) }')"
  done
done

# The rules none of a profile's answers reach.
echo
for prog in $(cat "$build/programs.list"); do
  for profile in $("$build/$prog" --list-profiles | awk -F '\t' '$1 == "profile" { print $2 }'); do
    missed=$("$build/$prog" --coverage=tsv "$(input "$prog" "$profile")" |
      awk -F '\t' '$2 == 0 { printf "%s%s", sep, $1; sep = ", " }')
    echo "- $prog $profile: ${missed:-none}"
  done
done

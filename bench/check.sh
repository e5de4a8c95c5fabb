#!/usr/bin/env bash
# The cost of checking and explaining large cases: for a regulate case of
# 14 MB (--generate=max) and one of 40 MB (--requests=3000000), the median
# seconds and the peak memory of a clean --check, and of a --check whose
# answers differ at the third request and at the last; then --explain
# against a plain run on the large input of each filter.
# Usage: bench/check.sh [RUNS]   (default 3)
set -euo pipefail
runs=${1:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
(cd "$root" && cmake --preset bench >/dev/null &&
  cmake --build --preset bench --target $(cat "$build/programs.list") >/dev/null)
bash "$here/data.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# measure COMMAND...: "median-seconds peak-MB" over RUNS runs
measure() {
  local i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$tmp/time"
  done | sort -g | awk -v n="$runs" '{ s[NR] = $1; if ($2 > m) m = $2 }
    END { printf "%s %.1f\n", s[int((n + 1) / 2)], m / 1024 }'
}

"$build/regulate" --generate=max --cases=1 >"$tmp/14.in"
"$build/regulate" --generate=max --cases=1 --requests=3000000 >"$tmp/40.in"
printf '| %-14s | %-26s | %8s | %8s |\n' input "check" seconds "peak MB"
printf '|%s|%s|%s|%s|\n' ---------------- ---------------------------- ---------- ----------
for size in 14 40; do
  in=$tmp/$size.in
  "$build/regulate" "$in" >"$tmp/right"
  lines=$(wc -l <"$tmp/right")
  for where in clean 3 $((lines - 1)); do
    if [ "$where" = clean ]; then
      cp "$tmp/right" "$tmp/answers"
      what="clean"
    else
      awk -v n="$where" 'NR == n { print ($0 == "Sold." ? "No such cable." : "Sold."); next } 1' \
        "$tmp/right" >"$tmp/answers"
      what="differs at request $where"
    fi
    read -r s mb < <(measure "$build/regulate" --check="$tmp/answers" "$in")
    printf '| %-14s | %-26s | %8s | %8s |\n' "regulate $(($(stat -c %s "$in") / 1000000)) MB" \
      "$what" "$s" "$mb"
  done
done

echo
printf '| %-10s | %-22s | %8s | %8s | %10s | %10s |\n' program input "plain s" "plain MB" \
  "explain s" "explain MB"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------ ------------------------ ---------- ---------- \
  ------------ ------------
for row in regulate:regulate-heavy shapematch:shapematch-groups program:program-mixed; do
  prog=${row%%:*} input=$here/data/${row#*:}.in
  read -r ps pm < <(measure "$build/$prog" -j1 "$input")
  read -r es em < <(measure "$build/$prog" -j1 --explain "$input")
  printf '| %-10s | %-22s | %8s | %8s | %10s | %10s |\n' "$prog" "${row#*:}" "$ps" "$pm" "$es" "$em"
done

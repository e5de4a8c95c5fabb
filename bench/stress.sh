#!/usr/bin/env bash
# --stress against its targets, median wall seconds of RUNS rounds:
#  - each of the tests' wrong solutions found and shrunk, on two processors
#    (taskset 0,1, -j 2): the seconds, and the report's lines and runs;
#  - the hunt's rounds per second with a correct solution (the filter
#    itself, -j1), at -j 1 and -j N (N the processors), against N separate
#    -j1 hunts on N seeds at once, the configurations alternating;
#  - once at -j 1 and once at -j N, regulate's largest case (--generate=max,
#    14 MB) kept and replayed against a solution wrong only above 4 MB of
#    input, shrunk for the default --shrink-time: the seconds, the lines
#    left, and the peak memory of the filter itself (VmHWM, looked at every
#    20 ms) and with its children (wait4), against the input's size.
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

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/keep"
"$build/regulate" --generate=max >"$tmp/keep/max.in"
size=$(wc -c <"$tmp/keep/max.in")
cat >"$tmp/big.sh" <<SOLUTION
#!/bin/sh
# regulate's answers, the first one wrong where the input passes 4 MB.
f=\$(mktemp) || exit 9
cat >"\$f"
if [ "\$(wc -c <"\$f")" -gt 4000000 ]; then
  "$build/regulate" -j1 "\$f" | sed '1s/^/x/'
else
  "$build/regulate" -j1 "\$f"
fi
rm -f "\$f"
SOLUTION
chmod +x "$tmp/big.sh"
echo "a failure of $((size / 1000000)) MB (regulate's largest case) shrunk:"
for jobs in 1 "$cores"; do
  rm -f "$tmp/keep"/regulate-* "$tmp/case.in"
  SIZE=$size CASE=$tmp/case.in python3 - "$build/regulate" -j"$jobs" \
    --stress="$tmp/big.sh" --keep="$tmp/keep" --save-case="$tmp/case.in" \
    <<'PEAK' | sed "s/^/  -j$jobs  /"
import os, sys, time
t0 = time.monotonic()
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,
                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
own = 0
while True:
    try:
        with open(f"/proc/{pid}/status") as f:
            own = max([own] + [int(l.split()[1]) for l in f if l.startswith("VmHWM:")])
    except OSError:
        pass
    done, st, usage = os.wait4(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.02)
size = int(os.environ["SIZE"])
lines = sum(1 for _ in open(os.environ["CASE"], "rb"))
print(f"{time.monotonic() - t0:6.1f} s, {lines} lines left, peak {own / 1024:.1f} MiB "
      f"({own * 1024 / size:.2f} x the input), with its children "
      f"{usage.ru_maxrss / 1024:.1f} MiB, status {os.waitstatus_to_exitcode(st)}")
PEAK
done

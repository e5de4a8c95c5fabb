#!/usr/bin/env bash
# Runs each filter on its bundled example and shows what it writes.
# Usage: examples/run.sh BUILD_DIR
set -u
dir=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
status=0
mapfile -t progs <"$dir/programs.list" || exit 1
for prog in "${progs[@]}"; do
  [ -x "$dir/$prog" ] || continue
  echo "== $prog < examples/$prog.in"
  "$dir/$prog" <"$here/$prog.in" || status=1
  echo
done
exit $status

#!/usr/bin/env bash
# Generates the benchmark inputs into bench/data/, each once (an input that
# is there already is kept): seeded, so every machine makes the same bytes.
# Usage: bench/data.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
mkdir -p "$data"

gen() {  # gen FILE COMMAND...: writes FILE unless it is there already
  local file=$data/$1
  shift
  [ -s "$file" ] && return
  "$@" >"$file.part"
  mv "$file.part" "$file"
}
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

gen regulate-heavy.in python3 "$here/gen_regulate.py" heavy --seed 1
gen regulate-resets.in python3 "$here/gen_regulate.py" resets --seed 2
gen regulate-cluster.in python3 "$here/gen_regulate.py" cluster --cables 100000 --requests 100000
gen regulate-tiny.in echo "0 0 0 0"
gen shapematch-matching.in python3 "$here/gen_shapematch.py" matching --seed 3 --pairs 20
gen shapematch-unordered.in python3 "$here/gen_shapematch.py" unordered --seed 6 --pairs 20
gen program-mixed.in python3 "$here/gen_program.py" --seed 4 --cases 20000
gen program-small.in python3 "$here/gen_program.py" --seed 5 --cases 20000 --span 12

gen program-mixed-x10.in repeat 10 program-mixed.in $'0\n'
gen program-mixed-x100.in repeat 100 program-mixed.in $'0\n'
gen shapematch-matching-x10.in repeat 10 shapematch-matching.in $'Q\r\n'
gen shapematch-matching-x100.in repeat 100 shapematch-matching.in $'Q\r\n'
gen regulate-heavy-x10.in repeat 10 regulate-heavy.in $'0 0 0 0\n'

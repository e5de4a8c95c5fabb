#!/usr/bin/env bash
# Generates the benchmark inputs into bench/data/ with the filters' own
# seeded generators (--generate), each once: the same bytes on every
# machine. When the recipe below changes, the old inputs go.
# Usage: bench/data.sh [BUILD_DIR]   (default: build-bench, else build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
data=$here/data
build=${1:-}
if [ -z "$build" ]; then
  for dir in "$root/build-bench" "$root/build"; do
    [ -f "$dir/programs.list" ] && build=$dir && break
  done
fi
missing() {
  echo "bench/data.sh: no $1 in ${build:-build-bench or build}; build the filters first" \
       "(cmake --preset bench && cmake --build --preset bench)" >&2
  exit 1
}
[ -n "$build" ] && [ -f "$build/programs.list" ] || missing programs.list
mapfile -t progs <"$build/programs.list"
for prog in "${progs[@]}"; do
  [ -x "$build/$prog" ] || missing "$prog"
done

# Each input: its name and the generator's arguments.
recipe="regulate-heavy regulate --generate=max --seed=1
regulate-resets regulate --generate=resets --seed=2
regulate-cluster regulate --generate=cluster --cables=100000 --requests=100000
shapematch-matching shapematch --generate=matching --seed=3
shapematch-unordered shapematch --generate=unordered --seed=6
shapematch-collinear shapematch --generate=collinear --seed=7
shapematch-groups shapematch --generate=groups --seed=8
shapematch-empty shapematch --generate=tiny --segments=0 --seed=9
shapematch-single shapematch --generate=tiny --segments=1 --seed=10
program-mixed program --generate=random --seed=4
program-small program --generate=random --seed=5 --span=12"
mkdir -p "$data"
if [ "$(cat "$data/RECIPE" 2>/dev/null)" != "$recipe" ]; then
  rm -f "$data"/*.in
  printf '%s' "$recipe" >"$data/RECIPE"
fi

while read -r name prog args; do
  file=$data/$name.in
  [ -s "$file" ] && continue
  # shellcheck disable=SC2086
  "$build/$prog" $args >"$file.part"
  mv "$file.part" "$file"
done <<<"$recipe"
echo "0 0 0 0" >"$data/regulate-tiny.in"

# repeat COPIES FILE TERMINATOR: FILE's cases COPIES times, then the terminator.
repeat() {
  local copies=$1 file=$data/$2 end=$3 out=$data/${2%.in}-x$1.in i
  [ -s "$out" ] && return
  local body
  body=$(mktemp)
  head -c -"${#end}" "$file" >"$body"
  for ((i = 0; i < copies; i++)); do cat "$body"; done >"$out.part"
  printf '%s' "$end" >>"$out.part"
  mv "$out.part" "$out"
  rm -f "$body"
}
repeat 10 program-mixed.in $'0\n'
repeat 100 program-mixed.in $'0\n'
repeat 10 shapematch-matching.in $'Q\r\n'
repeat 100 shapematch-matching.in $'Q\r\n'
repeat 10 regulate-heavy.in $'0 0 0 0\n'

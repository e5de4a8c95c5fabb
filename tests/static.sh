#!/usr/bin/env bash
# The fully static filters (BUILD/static/, what cable-spread ships): linked
# statically, and the same bytes as the default build under every kernel
# set this processor runs, on generated inputs of every profile.
# Usage: tests/static.sh BUILD_DIR KERNEL_SET...
set -u
build=$1
shift
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "static: $*"; exit 1; }
mapfile -t progs <"$build/programs.list" || exit 1
for prog in "${progs[@]}"; do
  bin=$build/static/$prog
  ldd "$bin" 2>&1 | grep -q "statically linked\|not a dynamic executable" ||
    fail "$prog: $(ldd "$bin" 2>&1 | head -n 1)"
  for profile in small random edge; do
    "$build/$prog" --generate=$profile --seed=5 --cases=30 >"$tmp/in"
    "$build/$prog" -j3 "$tmp/in" >"$tmp/want" || fail "$prog $profile: the default build fails"
    for set in "$@"; do
      CABLE_FILTERS_ISA=$set "$bin" -j3 "$tmp/in" >"$tmp/got" ||
        fail "$prog $profile $set: status $?"
      cmp -s "$tmp/want" "$tmp/got" || fail "$prog $profile $set: other bytes than the default build"
      CABLE_FILTERS_ISA=$set "$bin" --version | grep -q "^kernels: $set\$" ||
        fail "$prog: the static build does not choose $set"
    done
  done
done

#!/usr/bin/env bash
# Runs one case: PROGRAM [OPTION]... ARGS < NAME.in, ARGS from NAME.args if
# there is one (run in the case's folder, so that it can name files there)
# and the environment from NAME.env (VAR=VALUE lines) if there is one, then
# compares standard output with NAME.out byte for byte. A case with
# NAME.err expects exactly that on standard error and exit status 1 (or the
# one in NAME.status); any other case expects silence there and 0.
# Usage: tests/run_case.sh PROGRAM CASE [OPTION]...
#   PROGRAM  a filter's path, or its name (then build/NAME)
#   CASE     a case's path without .in, or its name (then tests/PROGRAM/NAME)
set -u
if [ $# -lt 2 ]; then
  echo "usage: tests/run_case.sh PROGRAM CASE [OPTION]..." >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
prog=$1 case=$2
shift 2
name=$(basename "$prog")
[ -x "$prog" ] && [ ! -d "$prog" ] || prog=$here/../build/$name
[ -f "$case.in" ] || case=$here/$name/$case
if [ ! -x "$prog" ] || [ ! -f "$case.in" ]; then
  echo "run_case.sh: no program $prog or no case $case.in" >&2
  exit 2
fi
prog=$(realpath "$prog") case=$(realpath "$case")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
args=()
[ -f "$case.args" ] && read -ra args <"$case.args"
env=()
[ -f "$case.env" ] && mapfile -t env <"$case.env"
cd "$(dirname "$case")" || exit 1
env "${env[@]}" "$prog" "$@" "${args[@]}" <"$case.in" >"$tmp/out" 2>"$tmp/err"
status=$?
ok=0
if ! cmp -s "$tmp/out" "$case.out"; then
  echo "standard output differs from $case.out:"
  diff <(od -c "$case.out") <(od -c "$tmp/out") | head -n 20
  ok=1
fi
if [ -f "$case.err" ]; then
  want_status=1
  [ -f "$case.status" ] && want_status=$(cat "$case.status")
  if ! cmp -s "$tmp/err" "$case.err"; then
    echo "standard error differs from $case.err:"
    echo "  want: $(cat "$case.err")"
    echo "  got:  $(cat "$tmp/err")"
    ok=1
  fi
else
  want_status=0
  if [ -s "$tmp/err" ]; then
    echo "unexpected standard error: $(head -c 500 "$tmp/err")"
    ok=1
  fi
fi
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, want $want_status"
  ok=1
fi
exit $ok

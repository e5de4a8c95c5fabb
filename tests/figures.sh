#!/usr/bin/env bash
# The memory figures that the README and the manual pages quote are the
# budget's own (tests/budget_bound.cpp from common/threads/budget.h).
# Usage: tests/figures.sh BUDGET_BOUND SOURCE_DIR
set -u
formula=$("$1" | tr -d '\n')
status=0
for page in README.md regulate/regulate.1 shapematch/shapematch.1 program/program.1; do
  # Roff may break the line anywhere in the sentence: compare with lines joined.
  if ! tr '\n' ' ' <"$2/$page" | sed 's/  */ /g' | grep -qF "$formula"; then
    echo "figures: $page does not say '$formula'"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# The memory figures of the threaded path, wherever they are quoted, are
# the budget's own: `page --figures` (man/page.cpp) prints them from
# common/threads/budget.h, and the manual pages are made with them. Every
# "X MiB and Y MiB a job" in the README, docs/design.md and the pages must
# be one of those figures; each file must quote the bound, and the README
# and the pages every part of it and the bound at 16 jobs.
# Usage: tests/figures.sh PAGE SOURCE_DIR BUILD_DIR
set -u
page=$1 src=$2 build=$3
figures=$("$page" --figures) || exit 1
figure() { sed -n "s/^$1=//p" <<<"$figures"; }
mapfile -t programs <"$build/programs.list"
status=0
check() { # FILE NAME...: the file quotes these figures, and no other
  local file=$1 text name
  shift
  # Roff and Markdown may break a line anywhere in a sentence.
  text=$(tr '\n' ' ' <"$file" | sed 's/  */ /g')
  for name in BUDGET "$@"; do
    if ! grep -qF -- "$(figure "$name")" <<<"$text"; then
      echo "figures: $file does not say '$(figure "$name")' ($name)"
      status=1
    fi
  done
  while read -r quoted; do
    if ! grep -qxF -- "$quoted" <<<"$(sed 's/^[A-Z_0-9]*=//' <<<"$figures")"; then
      echo "figures: $file says '$quoted', which is no figure of the budget"
      status=1
    fi
  done < <(grep -oE '[0-9.]+ MiB and [0-9.]+ MiB a job' <<<"$text")
}
parts=(BUDGET_INPUT BUDGET_ANSWERS BUDGET_REST BUDGET_AT_16)
check "$src/README.md" "${parts[@]}"
check "$src/docs/design.md"
for p in "${programs[@]}"; do
  check "$build/man/$p.1" "${parts[@]}"
done
exit $status

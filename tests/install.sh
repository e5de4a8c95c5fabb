#!/usr/bin/env bash
# The installed tree and the Debian package of a build.
#   install.sh BUILD_DIR install   cmake --install into a scratch prefix: the
#                                  three filters in bin, their pages in
#                                  share/man/man1, each page whole (nothing
#                                  left to include or fill in), free of
#                                  groff warnings, showing its name and every
#                                  option and profile; man and bash-completion
#                                  finding the pages and the completion from
#                                  the PATH, under ~/.local and under another
#                                  prefix as the README says
#   install.sh BUILD_DIR package   cpack -G DEB: name, version, maintainer,
#                                  description, computed dependencies,
#                                  Suggests: parallel, the same files under
#                                  /usr with the copyright and changelog, and
#                                  not one lintian error or warning
set -u
build=$(realpath "$1") what=$2
mapfile -t progs <"$build/programs.list" || exit 1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$what: $*"; exit 1; }

if [ "$what" = install ]; then
  cmake --install "$build" --prefix "$tmp/p" >/dev/null || fail "cmake --install failed"
  for p in "${progs[@]}"; do
    [ -x "$tmp/p/bin/$p" ] || fail "bin/$p missing"
    "$tmp/p/bin/$p" --version | grep -q "^$p (cable filters) " || fail "bin/$p --version"
    "$tmp/p/bin/$p" --version | grep -q "^License MIT" || fail "bin/$p --version: no licence"
    page=$tmp/p/share/man/man1/$p.1.gz
    [ -f "$page" ] || fail "share/man/man1/$p.1.gz missing"
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $p.1: $warnings"
    # Standalone: no section left to include, no name left to fill in.
    left=$(zcat "$page" | grep -nE '^\.so |@[A-Z_0-9]+@' | head -n 3)
    [ -z "$left" ] || fail "$p.1 is not whole: $left"
    zcat "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null | grep -q "^NAME" ||
      fail "$p.1 does not format"
    # Each option that --list-profiles names (what the completion offers) is
    # described by --help and by the page.
    help=$("$tmp/p/bin/$p" --help)
    page_text=$(zcat "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)
    for o in $("$tmp/p/bin/$p" --list-profiles | awk -F '\t' '$1 != "profile" { print $2 }'); do
      grep -q -- "--$o\b" <<<"$help" || fail "$p --help does not describe --$o"
      grep -q -- "--$o\b" <<<"$page_text" || fail "$p.1 does not describe --$o"
    done
    for o in $("$tmp/p/bin/$p" --list-profiles | awk -F '\t' '$1 == "profile" { print $2 }'); do
      grep -qx -- " *$o\( .*\)\?" <<<"$page_text" || fail "$p.1 does not describe the profile $o"
    done
    # man finds the page beside the program on the PATH.
    found=$(env -u MANPATH PATH="$tmp/p/bin:/usr/bin:/bin" man -w "$p" 2>&1)
    [ "$found" = "$page" ] || fail "man -w $p from the PATH: '$found', want '$page'"
  done
  for f in copyright changelog.gz; do
    [ -f "$tmp/p/share/doc/cable-filters/$f" ] || fail "share/doc/cable-filters/$f missing"
  done
  # cable-spread and its page; the static filters it ships.
  [ -x "$tmp/p/bin/cable-spread" ] || fail "bin/cable-spread missing"
  "$tmp/p/bin/cable-spread" --help | grep -q "^Usage: cable-spread" || fail "cable-spread --help"
  warnings=$(zcat "$tmp/p/share/man/man1/cable-spread.1.gz" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns on cable-spread.1: $warnings"
  # The sanitizer builds make no static copies.
  [ -d "$build/static" ] && for p in "${progs[@]}"; do
    s=$tmp/p/libexec/cable-filters/$p
    [ -x "$s" ] || fail "libexec/cable-filters/$p missing"
    ldd "$s" 2>&1 | grep -q "statically linked\|not a dynamic executable" ||
      fail "libexec/cable-filters/$p is not static: $(ldd "$s" 2>&1 | head -n 1)"
  done
  # Bash completion: the options, a profile of --generate, files.
  for p in "${progs[@]}"; do
    comp=$tmp/p/share/bash-completion/completions/$p
    [ -f "$comp" ] || fail "share/bash-completion/completions/$p missing"
    got=$(PATH=$tmp/p/bin:$PATH bash -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _cable_filters
      echo "${COMPREPLY[*]}"' _ "$comp" "$p" --gen)
    [ "$got" = "--generate= --generate-tests= --generator=" ] || fail "completion of $p --gen: '$got'"
    got=$(PATH=$tmp/p/bin:$PATH bash -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _cable_filters
      echo "${COMPREPLY[*]}"' _ "$comp" "$p" --generate=ed)
    [ "$got" = "edge" ] || fail "completion of $p --generate=ed: '$got'"
    # --keep takes a directory: the files beside it are not offered.
    mkdir -p "$tmp/c/dir" && touch "$tmp/c/file"
    got=$(cd "$tmp/c" && PATH=$tmp/p/bin:$PATH bash -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _cable_filters
      echo "${COMPREPLY[*]}"' _ "$comp" "$p" --keep "")
    [ "$got" = "dir" ] || fail "completion of $p --keep: '$got'"
    # A knob takes a number: neither files nor anything else is offered.
    knob=$("$tmp/p/bin/$p" --list-profiles | awk -F '\t' '$1 == "knob" { print $2; exit }')
    got=$(cd "$tmp" && PATH=$tmp/p/bin:$PATH bash -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _cable_filters
      echo "${COMPREPLY[*]}"' _ "$comp" "$p" "--$knob=")
    [ -n "$knob" ] && [ -z "$got" ] || fail "completion of $p --$knob=: '$got'"
    # Nor does a number of seconds.
    got=$(cd "$tmp" && PATH=$tmp/p/bin:$PATH bash -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _cable_filters
      echo "${COMPREPLY[*]}"' _ "$comp" "$p" "--time=")
    [ -z "$got" ] || fail "completion of $p --time=: '$got'"
  done
  # bash-completion loads the completion on first use: under ~/.local, where
  # it looks for a user's own, and under another prefix with its share/
  # first on XDG_DATA_DIRS, as the README says.
  loader=/usr/share/bash-completion/bash_completion
  [ -f "$loader" ] || fail "no bash-completion (tests/deps.sh installs it)"
  home=$tmp/home
  cmake --install "$build" --prefix "$home/.local" >/dev/null || fail "cmake --install ~/.local failed"
  for where in home prefix; do
    for p in "${progs[@]}"; do
      if [ $where = home ]; then
        got=$(env -u XDG_DATA_HOME -u XDG_DATA_DIRS -u BASH_COMPLETION_USER_DIR HOME="$home" \
          PATH="$home/.local/bin:$PATH" bash -c 'source "$1"; __load_completion "$2" && complete -p "$2"' \
          _ "$loader" "$p" 2>&1)
      else
        got=$(env -u XDG_DATA_HOME -u BASH_COMPLETION_USER_DIR HOME="$tmp/nobody" \
          XDG_DATA_DIRS="$tmp/p/share:/usr/local/share:/usr/share" PATH="$tmp/p/bin:$PATH" \
          bash -c 'source "$1"; __load_completion "$2" && complete -p "$2"' _ "$loader" "$p" 2>&1)
      fi
      [ "$got" = "complete -o filenames -F _cable_filters $p" ] ||
        fail "bash-completion does not load the completion of $p ($where): '$got'"
    done
  done
  exit 0
fi

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >/dev/null 2>&1) ||
  fail "cpack -G DEB failed"
deb=$(ls "$tmp"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package made"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = cable-filters ] || fail "Package: $(field Package)"
version=$(sed -n 's/^project(cable_filters VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer: $(field Maintainer)"
field Description | grep -q 'shapematch compares' || fail "Description: $(field Description)"
field Depends | grep -q 'libc6 (>= ' || fail "Depends: $(field Depends)"
[ "$(field Suggests)" = "parallel, rsync, openssh-client" ] || fail "Suggests: $(field Suggests)"
contents=$(dpkg-deb -c "$deb")
for p in "${progs[@]}" cable-spread; do
  grep -q "\./usr/bin/$p\$" <<<"$contents" || fail "no /usr/bin/$p"
  grep -q "\./usr/share/man/man1/$p\.1\.gz\$" <<<"$contents" || fail "no $p.1.gz"
done
[ -d "$build/static" ] && for p in "${progs[@]}"; do
  grep -q "\./usr/libexec/cable-filters/$p\$" <<<"$contents" || fail "no static $p"
done
for f in copyright changelog.gz; do
  grep -q "\./usr/share/doc/cable-filters/$f\$" <<<"$contents" || fail "no $f"
done
for p in "${progs[@]}"; do
  grep -q "\./usr/share/bash-completion/completions/$p\$" <<<"$contents" ||
    fail "no completion of $p"
done
# lintian warns when run as root; that line is not about the package.
report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $report"
report=$(grep -E '^[EW]: ' <<<"$report" || true)
[ -z "$report" ] || fail "lintian: $report"
exit 0

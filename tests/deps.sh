#!/usr/bin/env bash
# Installs from Debian's packages what the tests need beyond the compiler,
# CMake, GoogleTest and python3: GNU parallel (the --frame tests), groff (the
# manual pages), dpkg-dev (the package's dependencies), lintian (the
# package's check), strace (one write per line of standard error),
# clang-format (CI's formatting check), libxml2-utils and librsvg2-bin
# (the pictures of --draw checked and rendered), and openssh-server, openssh-client
# and rsync (the recipe across hosts, over an sshd of the test's own), and
# bash-completion (the installed completion, loaded as a shell loads it).
# Does nothing when all are there.
set -euo pipefail
need=()
command -v parallel >/dev/null || need+=(parallel)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v strace >/dev/null || need+=(strace)
command -v clang-format >/dev/null || need+=(clang-format)
command -v xmllint >/dev/null || need+=(libxml2-utils)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
# The recipe across hosts: its own sshd on loopback, ssh, rsync.
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
command -v rsync >/dev/null || need+=(rsync)
[ -f /usr/share/bash-completion/bash_completion ] || need+=(bash-completion)
[ ${#need[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null

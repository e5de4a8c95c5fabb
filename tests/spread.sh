#!/usr/bin/env bash
# cable-spread across two hosts over ssh: an sshd of the test's own on
# 127.0.0.1 (a free port, a throwaway host key and user key in a temporary
# folder, no system configuration touched), two host aliases for it in an
# ssh configuration of its own, and the recipe for each filter on an input
# of many cases and on one with bad input in the middle: standard output,
# standard error and status must be those of a direct run. sshd is stopped
# by its process id; nothing stays behind.
# Usage: tests/spread.sh CABLE_SPREAD BUILD_DIR
set -u
spread=$(realpath "$1") build=$(realpath "$2")
tmp=$(mktemp -d) || exit 1
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "spread: $*"
  [ -s "$tmp/sshd.log" ] && sed 's/^/  sshd: /' "$tmp/sshd.log" | tail -n 5
  exit 1
}

ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key" || fail "no ssh-keygen"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/user_key"
cp "$tmp/user_key.pub" "$tmp/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmp/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_key
AuthorizedKeysFile $tmp/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PidFile $tmp/sshd.pid
CONF
# sshd's privilege separation needs its empty runtime folder.
[ -d /run/sshd ] || mkdir -p /run/sshd
/usr/sbin/sshd -f "$tmp/sshd_config" -D -e 2>"$tmp/sshd.log" &
sshd_pid=$!
cat >"$tmp/ssh_config" <<CONF
Host host1 host2
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $tmp/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile $tmp/known_hosts
  LogLevel ERROR
CONF
export PARALLEL_SSH="ssh -F $tmp/ssh_config"
for i in $(seq 50); do
  $PARALLEL_SSH host1 true 2>/dev/null && break
  kill -0 "$sshd_pid" 2>/dev/null || fail "sshd did not start"
  sleep 0.1
done
$PARALLEL_SSH host2 true || fail "no ssh login to host2"

terminator() {
  case $1 in
    regulate) printf '0 0 0 0\n' ;;
    shapematch) printf 'Q\r\n' ;;
    program) printf '0\n' ;;
  esac
}
# Bad input where a case would begin: no answer of it is written.
bad_case() {
  case $1 in
    regulate) printf '9000 1 1 1\n1 2 1\n1 2 1\n' ;;
    shapematch) printf 'L 1 99999999999\r\nE\r\nE\r\n' ;;
    program) printf '9\n1 1\n' ;;
  esac
}

for prog in regulate shapematch program; do
  gen() { "$build/$prog" --generate=random --seed="$1" --cases="$2"; }
  gen 1 12 >"$tmp/many.in"
  end=$(terminator "$prog" | wc -c)
  { gen 2 6 | head -c -"$end"; bad_case "$prog"; gen 3 6; } >"$tmp/bad.in"
  # Blocks of a quarter of the input: both hosts answer some.
  block=$(($(stat -c %s "$tmp/many.in") / 4))
  for input in many bad; do
    "$build/$prog" "$tmp/$input.in" >"$tmp/direct.out" 2>"$tmp/direct.err"
    want=$?
    "$spread" -S host1,host2 --block="$block" --filter="$build/static/$prog" "$prog" \
      "$tmp/$input.in" >"$tmp/spread.out" 2>"$tmp/spread.err"
    got=$?
    cmp -s "$tmp/direct.out" "$tmp/spread.out" ||
      fail "$prog $input: the answers differ from a direct run"
    cmp -s "$tmp/direct.err" "$tmp/spread.err" ||
      fail "$prog $input: standard error '$(cat "$tmp/spread.err")', want '$(cat "$tmp/direct.err")'"
    [ "$got" = "$want" ] || fail "$prog $input: status $got, want $want"
  done
  [ "$want" = 1 ] || fail "$prog: the bad input was not bad"
done
# The shipped copies are gone from the hosts' home.
left=$(ls ~ | grep -c -- '-\(regulate\|shapematch\|program\)$')
[ "$left" = 0 ] || fail "shipped filters left in the home folder"
exit 0

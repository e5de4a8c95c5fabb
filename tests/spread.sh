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
# The logins read no ~/.bashrc (bash reads it under sshd only at shell
# level 1): what the machine's user keeps there (pyenv's rehash, say) stays
# out of the standard error that is compared.
SetEnv SHLVL=1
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

# The terminator, and bad input: no answer of its case is written.
fixtures=$(dirname "$(realpath "$0")")
fixture() { python3 "$fixtures/fixture.py" "$1" checking "$2"; }

mapfile -t progs <"$build/programs.list" || exit 1
for prog in "${progs[@]}"; do
  gen() { "$build/$prog" --generate=random --seed="$1" --cases="$2"; }
  gen 1 12 >"$tmp/many.in"
  end=$(fixture "$prog" TERMINATOR | wc -c)
  { gen 2 6 | head -c -"$end"; fixture "$prog" BAD; gen 3 6; } >"$tmp/bad.in"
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
shipped_left() { ls ~ | grep -cE -- "-($(paste -sd '|' "$build/programs.list"))\$"; }
[ "$(shipped_left)" = 0 ] || fail "shipped filters left in the home folder"

static=$build/static/regulate
"$build/regulate" --generate=random --seed=4 --cases=3 >"$tmp/small.in"

# An operand that begins with '-' stays an operand after '--'.
(cd "$tmp" && cp small.in ./-j1 &&
  "$build/regulate" -- -j1 >"$tmp/direct.out" 2>&1 &&
  "$spread" -S host1 --filter="$static" regulate -- -j1 >"$tmp/spread.out" 2>&1) ||
  fail "a FILE named -j1: $(cat "$tmp/spread.out")"
cmp -s "$tmp/direct.out" "$tmp/spread.out" || fail "a FILE named -j1 is not answered as a FILE"

# Signals mid-run, to the script and to its process group: the status of
# the signal, soon, and nothing shipped or running left behind.
"$build/regulate" --generate=random --seed=5 --cases=4000 >"$tmp/big.in"
# A job of a script starts with SIGINT ignored, which a shell cannot trap:
# job control gives it the signals a terminal's job has, and a process
# group of its own.
set -m
for how in TERM INT-group; do
  "$spread" -S host1,host2 --block=2000 --filter="$static" regulate "$tmp/big.in" \
    >/dev/null 2>"$tmp/sig.err" &
  pid=$!
  sleep 3
  if [ "$how" = TERM ]; then kill -TERM "$pid"; want=143; else kill -INT -- "-$pid"; want=130; fi
  start=$SECONDS
  wait "$pid"
  got=$?
  [ "$got" = "$want" ] || fail "$how mid-run: status $got, want $want ($(cat "$tmp/sig.err"))"
  ((SECONDS - start < 20)) || fail "$how mid-run: $((SECONDS - start)) s to end"
  sleep 1
  [ "$(shipped_left)" = 0 ] || fail "$how mid-run: shipped filters left in the home folder"
  pgrep -f -- '-regulate$' >/dev/null && fail "$how mid-run: a shipped filter still runs"
done
set +m
# parallel ignores TERM until its jobs really start: a TERM then is passed
# on again until it takes. A parallel that starts slowly with TERM ignored
# holds that window open.
mkdir -p "$tmp/slow"
cat >"$tmp/slow/parallel" <<EOF
#!/usr/bin/env bash
case " \$* " in
  *" --pipepart "*) trap '' TERM; touch "$tmp/slow/started"; sleep 3 ;;
esac
exec $(command -v parallel) "\$@"
EOF
chmod +x "$tmp/slow/parallel"
PATH=$tmp/slow:$PATH "$spread" -S host1,host2 --block=2000 --filter="$static" regulate \
  "$tmp/big.in" >/dev/null 2>"$tmp/sig.err" &
pid=$!
for i in $(seq 300); do
  [ -e "$tmp/slow/started" ] && break
  sleep 0.1
done
[ -e "$tmp/slow/started" ] || fail "TERM while parallel starts: it never started"
kill -TERM "$pid"
start=$SECONDS
wait "$pid"
got=$?
[ "$got" = 143 ] || fail "TERM while parallel starts: status $got ($(cat "$tmp/sig.err"))"
((SECONDS - start < 15)) || fail "TERM while parallel starts: $((SECONDS - start)) s to end"
sleep 1
[ "$(shipped_left)" = 0 ] || fail "TERM while parallel starts: shipped filters left"
pgrep -f -- '-regulate$' >/dev/null && fail "TERM while parallel starts: a shipped filter still runs"
# HUP while a block runs, to the script and to its process group: parallel
# takes HUP for "wait for the running jobs", so it goes on as TERM. A filter
# that takes 30 s over each block holds the block running.
cat >"$tmp/slow-regulate" <<SLOW
#!/bin/sh
case "\$1" in
  --version | --frame) exec "$static" "\$@" ;;
esac
touch "$tmp/slow.started"
for i in \$(seq 300); do sleep 0.1; done
exec "$static" "\$@"
SLOW
chmod +x "$tmp/slow-regulate"
set -m
for how in HUP HUP-group; do
  rm -f "$tmp/slow.started"
  "$spread" -S host1,host2 --filter="$tmp/slow-regulate" regulate "$tmp/big.in" \
    >/dev/null 2>"$tmp/sig.err" &
  pid=$!
  for _ in $(seq 300); do
    [ -e "$tmp/slow.started" ] && break
    sleep 0.1
  done
  [ -e "$tmp/slow.started" ] || fail "$how while a block runs: no block started"
  if [ "$how" = HUP ]; then kill -HUP "$pid"; else kill -HUP -- "-$pid"; fi
  start=$(date +%s%N)
  wait "$pid"
  got=$?
  took=$((($(date +%s%N) - start) / 1000000))
  [ "$got" = 129 ] || fail "$how while a block runs: status $got ($(cat "$tmp/sig.err"))"
  ((took < 5000)) || fail "$how while a block runs: $took ms to end"
  sleep 1
  [ "$(shipped_left)" = 0 ] || fail "$how while a block runs: shipped filters left"
  pgrep -f -- '-regulate$' >/dev/null && fail "$how while a block runs: a shipped filter still runs"
done
set +m
# A reader that goes away early.
"$spread" -S host1 --block=2000 --filter="$static" regulate "$tmp/big.in" | head -c 10 >/dev/null
sleep 1
[ "$(shipped_left)" = 0 ] || fail "| head: shipped filters left in the home folder"

# A host that cannot be reached: its own trouble, and the copy on the
# other host removed.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'Host nohost\n  HostName 127.0.0.1\n  Port %s\n  BatchMode yes\n' "$closed" >>"$tmp/ssh_config"
"$spread" -S host1,nohost --filter="$static" regulate "$tmp/small.in" >/dev/null 2>"$tmp/no.err"
got=$?
[ "$got" = 2 ] || fail "an unreachable host: status $got ($(cat "$tmp/no.err"))"
# One line, naming that host and what ssh said of it.
[ "$(wc -l <"$tmp/no.err")" = 1 ] &&
  grep -q "^cable-spread: cannot ship regulate to nohost (ssh: .*port $closed: Connection refused); " \
    "$tmp/no.err" || fail "an unreachable host: $(cat "$tmp/no.err")"
[ "$(shipped_left)" = 0 ] || fail "an unreachable host: shipped filters left in the home folder"

# Hosts that are not sshlogins, and filters that are not filters: refused
# before anything runs, status 2.
(cd "$tmp" && "$spread" -S 'host1;touch PWNED' --filter="$static" regulate small.in \
  >/dev/null 2>"$tmp/bad.err")
got=$?
[ "$got" = 2 ] && [ ! -e "$tmp/PWNED" ] && [ ! -e ~/PWNED ] ||
  fail "an sshlogin with shell code: status $got, $(cat "$tmp/bad.err")"
for f in /nonexistent/regulate /bin/true "$build/static/program"; do
  "$spread" -S host1 --filter="$f" regulate "$tmp/small.in" >/dev/null 2>"$tmp/bad.err"
  got=$?
  [ "$got" = 2 ] && grep -q "is not the regulate filter" "$tmp/bad.err" ||
    fail "--filter=$f: status $got, $(cat "$tmp/bad.err")"
done
exit 0

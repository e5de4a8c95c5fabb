#!/usr/bin/env python3
"""The profiles as --stress uses them: every one, at every size a hunt gives
it, and each round written again from its report.

  profiles.py [--threads] PROGRAM BINARY PLAIN COMPLETION [LEVELS [WRONG32]]

--threads: only the hunts on several jobs, which the thread checker judges.

- A hunt over every profile (the default), long enough that each takes
  LEVELS sizes (25: up to its full size), whose solution reads each round
  with --strict and compares the answers with the plain program's: no
  failure, status 0.
- The report of a failing round gives the --generate options that write
  its input again: a solution that keeps each input and fails at its Kth
  run (one job: round K) is reported at round K, with the profile whose
  turn it is and the seed of round K, and BINARY with those options writes
  the Kth input byte for byte. The default list, a list with knobs given,
  one profile up to its full size.
- The bash completion (COMPLETION, as packaged) completes a comma list of
  profiles.
- WRONG32 (shapematch: squares in 32 bits, which the small profile never
  shows) is found by a hunt with no profile given, within the default
  rounds.
"""
import os
import re
import subprocess
import sys
import tempfile

THREADS = sys.argv[1:2] == ["--threads"]
ARGS = sys.argv[2:] if THREADS else sys.argv[1:]
PROG, BINARY, PLAIN, COMPLETION = ARGS[:4]
LEVELS = int(ARGS[4]) if len(ARGS) > 4 else 25
WRONG32 = ARGS[5] if len(ARGS) > 5 else None

# A list of profiles and knobs given to a hunt, each knob scaled with the
# rounds and rounded to what the profile takes.
GIVEN = {
    "regulate": ["--generate=cluster,resets", "--cables=5000", "--cities=9"],
    "shapematch": ["--generate=matching,small", "--segments=40"],
    "program": ["--generate=max,small", "--span=9"],
    "sums": ["--generate=random,small", "--count=7"],
}

# Reads a round with --strict and answers it as the plain program does.
CHECKED = r"""
f=$(mktemp -p "$3") || exit 7
cat > "$f"
"$1" --strict -j1 < "$f" > "$f.a" || { rm -f "$f" "$f.a"; exit 9; }
"$2" < "$f" | cmp -s - "$f.a" || { rm -f "$f" "$f.a"; exit 8; }
cat "$f.a"
rm -f "$f" "$f.a"
"""

# Keeps its Nth input as DIR/N and fails at the Kth; answers the others.
COUNTED = r"""
n=$(( $(cat "$1/n" 2>/dev/null || echo 0) + 1 ))
echo $n > "$1/n"
cat > "$1/$n"
[ "$n" -eq "$2" ] && exit 3
exec "$3" -j1 < "$1/$n"
"""


def fail(what):
    sys.exit(f"profiles {PROG}: {what}")


def run(args, **kw):
    return subprocess.run([BINARY, *args], capture_output=True, timeout=600, **kw)


def profiles():
    text = run(["--list-profiles"]).stdout.decode()
    names = [l.split("\t")[1] for l in text.splitlines() if l.startswith("profile\t")]
    if names[-1:] != ["all"]:
        fail(f"--list-profiles does not end its profiles with all: {names}")
    return names[:-1]


def every_size(tmp):
    script = os.path.join(tmp, "checked.sh")
    open(script, "w").write(CHECKED)
    rounds = LEVELS * len(profiles())
    r = run([f"--stress=sh {script} {BINARY} {PLAIN} {tmp}", "-j4", f"--runs={rounds}"])
    want = f"{PROG}: --stress: no failure in {rounds} rounds (seeds 1 to {rounds})\n"
    if r.returncode != 0 or r.stdout.decode() != want or r.stderr:
        fail(f"every profile at every size: status {r.returncode}: "
             f"{r.stdout.decode()[:3000]} {r.stderr!r}")


def written_again(tmp, given, k, turn, seed):
    """Round k of a hunt with the options given: its report's options write
    its input again; turn is the profile of round k, seed its seed."""
    folder = tempfile.mkdtemp(dir=tmp)
    script = os.path.join(tmp, "counted.sh")
    open(script, "w").write(COUNTED)
    r = run([f"--stress=sh {script} {folder} {k} {BINARY}", "-j1", *given])
    first = r.stdout.decode().split("\n")[0]
    m = re.fullmatch(re.escape(f"{PROG}: --stress: exit status 3 (round {k}: ") +
                     r"(--generate=(\S+) --seed=(\d+)( --\S+)*)\)", first)
    if r.returncode != 1 or r.stderr or not m:
        fail(f"{given} round {k}: status {r.returncode}: {first!r} {r.stderr!r}")
    options, profile, s = m.group(1), m.group(2), int(m.group(3))
    if (profile, s) != (turn, seed):
        fail(f"{given} round {k}: {options}, not the turn of {turn} with seed {seed}")
    again = run(options.split())
    if again.returncode != 0 or again.stderr:
        fail(f"{given} round {k}: {options}: status {again.returncode}: {again.stderr!r}")
    if again.stdout != open(os.path.join(folder, str(k)), "rb").read():
        fail(f"{given} round {k}: {options} writes other bytes than the round's")
    return options


def rounds_written_again(tmp):
    names = profiles()
    n = len(names)
    for k in (1, 2 * n + 2, 8 * n, 12 * n + 3):
        options = written_again(tmp, [], k, names[(k - 1) % n], k)
        # A profile grows with its own rounds: its jth turn is its jth
        # round when hunted alone.
        turn, j = names[(k - 1) % n], (k - 1) // n + 1
        alone = written_again(tmp, [f"--generate={turn}", f"--seed={k - j + 1}"], j, turn, k)
        if alone != options:
            fail(f"round {k}: {options}, where {turn} alone has {alone}")
    listed = GIVEN[PROG][0].split("=")[1].split(",")
    for k in (1, 11, 21, 41):
        options = written_again(tmp, GIVEN[PROG] + ["--seed=100"], k, listed[(k - 1) % 2],
                                99 + k)
        # The first round is smaller than the knob given.
        knob, given = GIVEN[PROG][1].split("=")
        m = re.search(f" {knob}=(\\d+)", options)
        if k == 1 and not (m and int(m.group(1)) < int(given)):
            fail(f"{GIVEN[PROG]} round 1: {options}: {knob} not below {given}")
    # small alone: its 25th round has the full size, the knobs as given.
    for k in (3, 25):
        options = written_again(tmp, ["--generate=small", "--seed=7", "--cases=9"], k,
                                "small", 6 + k)
    if options != "--generate=small --seed=31 --cases=9":
        fail(f"small's 25th round: {options}")


def completion(tmp):
    script = os.path.join(tmp, "completion.bash")
    open(script, "w").write(open(COMPLETION).read().replace("@PROGRAM_NAMES@", PROG))

    def offered(word):
        return subprocess.run(
            ["bash", "-c", 'source "$1"; COMP_WORDS=("$2" "$3"); COMP_CWORD=1; '
             '_cable_filters; printf "%s\\n" "${COMPREPLY[@]}"', "_", script, BINARY, word],
            capture_output=True, timeout=60).stdout.decode().split()

    names = profiles() + ["all"]
    a, b = names[0], names[1]
    for typed, want in ((f"{a},{b[:2]}", [f"{a},{p}" for p in names if p.startswith(b[:2])]),
                        (f"{a},{b},", [f"{a},{b},{p}" for p in names])):
        got = offered(f"--generate={typed}")
        if sorted(got) != sorted(want):
            fail(f"completion of --generate={typed}: {got}, not {want}")


def found_without_a_profile():
    r = subprocess.run([BINARY, f"--stress={WRONG32}"], capture_output=True, timeout=600)
    if r.returncode != 1 or r.stderr or \
            not r.stdout.startswith(f"{PROG}: --stress: a wrong answer (round ".encode()):
        fail(f"{WRONG32} not found: status {r.returncode}: {r.stdout[:500]!r} {r.stderr!r}")


with tempfile.TemporaryDirectory() as tmp:
    every_size(tmp)
    if not THREADS:
        rounds_written_again(tmp)
        completion(tmp)
    if WRONG32:
        found_without_a_profile()
print(f"profiles {PROG}: ok")

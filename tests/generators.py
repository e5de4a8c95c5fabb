#!/usr/bin/env python3
"""The filters' generators (--generate).

  generators.py PROGRAM BINARY PLAIN

- A seed gives the same bytes, run after run, and the bytes recorded below:
  on every machine and build (a change of a generator changes them here).
- Every profile, over many seeds, writes input that --strict accepts and
  that the filter answers as the plain program does.
- max reaches the limits of the format; a knob said to be exact is.
- A list of profiles (--generate=A,B) writes each one's cases as it alone
  writes them with the same options, in turn, and one terminator; all is
  every profile in the order listed, and its bytes for a seed are recorded
  too.
"""
import hashlib
import subprocess
import sys

import fixture

# sha256 of the output of --generate=PROFILE --seed=1 --cases=5, first 16
# hex digits.
RECORDED = fixture.table("generators", "RECORDED")
# A few cases of each profile, and knobs that keep them quick.
QUICK = fixture.table("generators", "QUICK")
# Knobs that keep every profile quick at once, for the lists; the sha256
# of --generate=all --seed=1 --cases=3 with them, first 16 hex digits.
LISTED = fixture.table("generators", "LISTED")
RECORDED_ALL = fixture.table("generators", "RECORDED_ALL")
# What ends an input.
TERMINATOR = fixture.table("checking", "TERMINATOR")


def fail(what):
    sys.exit("generators: " + what)


def profiles(binary):
    text = subprocess.run([binary, "--list-profiles"], capture_output=True,
                          check=True).stdout.decode()
    return [line.split("\t")[1] for line in text.splitlines()
            if line.startswith("profile\t") and line.split("\t")[1] != "all"]


def generate(binary, profile, seed, cases, knobs=()):
    return subprocess.run([binary, f"--generate={profile}", f"--seed={seed}", f"--cases={cases}",
                           *knobs], capture_output=True, check=True).stdout


def main(prog, binary, plain):
    names = profiles(binary)
    if not {"small", "random", "edge", "max"} <= set(names):
        fail(f"{prog}: profiles {names}")
    for profile in names:
        first = generate(binary, profile, 1, 5, QUICK[prog].get(profile, []))
        if generate(binary, profile, 1, 5, QUICK[prog].get(profile, [])) != first:
            fail(f"{prog} {profile}: the same seed gave other bytes")
        digest = hashlib.sha256(first).hexdigest()[:16]
        want = RECORDED[prog].get(profile)
        if want is not None and digest != want:
            fail(f"{prog} {profile}: seed 1 gives {digest}, recorded {want}")
        for seed in range(1, 21):
            data = generate(binary, profile, seed, 3 if profile in ("max", "edge") else 8,
                            QUICK[prog].get(profile, []))
            res = subprocess.run([binary, "--strict", "-j1"], input=data, capture_output=True)
            if res.returncode != 0 or res.stderr:
                fail(f"{prog} {profile} seed {seed}: --strict refuses it: {res.stderr[:200]!r}")
            want = subprocess.run([plain], input=data, capture_output=True).stdout
            if res.stdout != want:
                fail(f"{prog} {profile} seed {seed}: the answers differ from the plain program's")
    if prog in LIMITS:
        LIMITS[prog](binary)
    lists(prog, binary, names)


def lists(prog, binary, names):
    knobs, end = LISTED[prog], TERMINATOR[prog]
    first = generate(binary, "all", 1, 3, knobs)
    digest = hashlib.sha256(first).hexdigest()[:16]
    if digest != RECORDED_ALL[prog]:
        fail(f"{prog} all: seed 1 gives {digest}, recorded {RECORDED_ALL[prog]}")
    for profiles, seed, cases in ((names, 1, 3), (["edge", "small"], 4, 6),
                                  (["random", "small", "random", "edge"], 9, 2),
                                  ([names[-1], "all"], 2, 1)):
        alone = b""
        for p in profiles:
            for one in names if p == "all" else [p]:
                data = generate(binary, one, seed, cases, knobs)
                if not data.endswith(end):
                    fail(f"{prog} {one}: no terminator at the end: {data[-20:]!r}")
                alone += data[:-len(end)]
        together = generate(binary, ",".join(profiles), seed, cases, knobs)
        if together != alone + end:
            fail(f"{prog} --generate={','.join(profiles)} --seed={seed} --cases={cases}: "
                 f"not each profile's cases in turn and one terminator")


# The bounds each generator promises, where a filter has them checked.
def regulate_limits(binary):
    data = generate(binary, "max", 2, 1, ["--requests=10"]).decode().split("\n")
    n, m, c, t = map(int, data[0].split())
    rows = [list(map(int, line.split())) for line in data[1:1 + m + t]]
    cities = {v for r in rows for v in r[:2]}
    companies = {r[2] for r in rows}
    if (n, c, m) != (8080, 110, 100000) or min(cities) != 1 or max(cities) != 8080 or \
            min(companies) != 1 or max(companies) != 110:
        fail(f"regulate max: {n} {m} {c}, cities {min(cities)}..{max(cities)}, "
             f"companies {min(companies)}..{max(companies)}")
    # cluster's knobs exactly, past what the first stretch of its table
    # holds: distinct cables, and requests for none of them.
    data = generate(binary, "cluster", 1, 1, ["--cables=600000", "--requests=400000"])
    lines = data.decode().split("\n")
    pairs = {frozenset(map(int, line.split()[:2])) for line in lines[1:-2]}
    if lines[0] != "8080 600000 110 400000" or len(lines) != 1 + 10**6 + 2 or \
            len(pairs) != 10**6:
        fail(f"regulate cluster: {lines[0]!r}, {len(lines)} lines, {len(pairs)} distinct")


def shapematch_limits(binary):
    # --segments exactly, in the profiles that say so.
    for profile in ("max", "matching", "unordered", "collinear", "groups", "tiny"):
        n = 16 if profile == "matching" else 13
        data = generate(binary, profile, 3, 4, [f"--segments={n}"]).decode()
        counts = {f.count("L ") for f in data.split("E\r\n")[:-1]}
        if counts != {n}:
            fail(f"shapematch {profile} --segments={n}: figures of {sorted(counts)}")
    # matching's pairs match whatever the span, its longest segment within
    # 32 bits.
    data = generate(binary, "matching", 5, 6, ["--span=2147483647"])
    answers = subprocess.run([binary, "--strict"], input=data, capture_output=True)
    if answers.returncode != 0 or answers.stdout != b"YES\n" * 6:
        fail(f"shapematch matching --span=2147483647: {answers.stdout!r} {answers.stderr!r}")
    data = generate(binary, "max", 2, 2).decode()
    first = data.split("E\r\n")[0].split("\r\n")
    values = [int(v) for line in first if line for v in line.split()[1:]]
    if len([l for l in first if l.startswith("L")]) != 1000 or \
            max(values) < 2 ** 31 * 0.98 or min(values) > -(2 ** 31) * 0.98:
        fail("shapematch max: not 1000 segments at the extreme coordinates")


def program_limits(binary):
    data = generate(binary, "max", 2, 50).decode().split()
    values = [int(v) for v in data]
    if values[0] != 8 or max(values) < 2 ** 31 * 0.98 or min(values) > -(2 ** 31) * 0.98:
        fail("program max: not 8 pairs over the 32-bit range")


LIMITS = {"regulate": regulate_limits, "shapematch": shapematch_limits,
          "program": program_limits}


if __name__ == "__main__":
    main(*sys.argv[1:4])

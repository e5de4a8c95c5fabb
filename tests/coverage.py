#!/usr/bin/env python3
"""--coverage: what the case table cannot see.

  coverage.py PROGRAM BINARY PAGE

- The fixtures of the case table (tests/PROGRAM/coverage_*.in), taken
  together, reach every rule: a rule without a fixture fails here.
- The manual page lists every rule, by the name --coverage gives it, and
  no other (its COVERAGE section, a .TP entry each).
- On generated inputs of every profile: each answer reaches exactly one of
  the rules that name an answer, so those add up to the answers counted,
  which are the answers of a plain run; the table for people and the form
  for scripts say the same; several jobs count what one does; FILEs add up.
"""
import os
import re
import subprocess
import sys
import tempfile

import fixture

PROG, BINARY, PAGE = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
# The rules that name an answer, one of which each answer reaches.
ANSWERS = fixture.table("coverage", "ANSWERS")[PROG]
# How a plain run shows its answers: ["output", PATTERN] (the lines of its
# output that match) or ["frame", PATTERN] (of --frame's).
COUNT = fixture.table("coverage", "COUNT")[PROG]


def fail(what):
    sys.exit(f"coverage {PROG}: {what}")


def run(args, data=b"", status=0):
    r = subprocess.run([BINARY, *args], input=data, capture_output=True, timeout=300)
    if r.returncode != status or (status == 0 and r.stderr):
        fail(f"{args}: status {r.returncode}: {r.stderr[:300]!r}")
    return r.stdout.decode()


def tsv(text):
    rows = {}
    for line in text.splitlines():
        name, answers, files = line.split("\t")
        rows[name] = (int(answers), int(files))
    return rows


def table(text):
    """The rows of the table for people, and the rules it says none reach."""
    lines = text.splitlines()
    rows = {}
    for line in lines[2:]:
        m = re.match(r"  (\S+) +(\d+) +(\d+)  ", line)
        if m:
            rows[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    last = lines[-1]
    none = [] if last == "  every rule is reached" else \
        re.match(r"  reached by none \(\d+\): (.*)", last).group(1).split(", ")
    return rows, none


# The fixtures, together, reach every rule.
folder = os.path.join(HERE, PROG)
fixtures = sorted(f for f in os.listdir(folder) if f.startswith("coverage_")
                  and f.endswith(".in") and not os.path.exists(os.path.join(folder, f[:-3] + ".err")))
rows = tsv(run(["--coverage=tsv"] + [os.path.join(folder, f) for f in fixtures]))
missed = [name for name, (answers, _) in rows.items() if answers == 0]
if missed:
    fail(f"no fixture reaches {', '.join(missed)}")

# The page lists them all, and no other.
page = open(PAGE, encoding="utf-8").read()
section = re.search(r"^\.SH COVERAGE\n(.*?)(?=^\.SH )", page, re.S | re.M)
if not section:
    fail(f"{PAGE} has no COVERAGE section")
listed = re.findall(r"^\.TP\n\.B (\S+)\n", section.group(1), re.M)
listed = [n.replace("\\-", "-") for n in listed]
if listed != list(rows):
    fail(f"{PAGE} lists {listed}, --coverage {list(rows)}")

# Generated inputs: the answers add up, both forms agree, jobs do not matter.
for profile in [l.split("\t")[1] for l in run(["--list-profiles"]).splitlines()
                if l.startswith("profile\t") and l.split("\t")[1] != "all"]:
    for seed in (1, 2):
        # A profile of large inputs at a size the test affords.
        smaller = fixture.table("coverage", "LARGE")[PROG].get(profile, ())
        data = run([f"--generate={profile}", f"--seed={seed}", *smaller])
        one = run(["--coverage=tsv", "-j1"], data.encode())
        many = run(["--coverage=tsv", "-j8"], data.encode())
        if one != many:
            fail(f"{profile} seed {seed}: 8 jobs count otherwise than one")
        counted = tsv(one)
        people, none = table(run(["--coverage"], data.encode()))
        head = run(["--coverage"], data.encode()).splitlines()[0]
        answers = int(re.search(r"(\d+) answers?$", head).group(1))
        if people != counted or none != [n for n, (a, _) in counted.items() if a == 0]:
            fail(f"{profile} seed {seed}: the table and the tab-separated form differ")
        if sum(counted[n][0] for n in ANSWERS) != answers:
            fail(f"{profile} seed {seed}: {answers} answers, the rules of answers add "
                 f"up to {sum(counted[n][0] for n in ANSWERS)}")
        # A plain run's answers: its lines that match, or the cases framed.
        how, pattern = COUNT
        plain = run(["--frame"] if how == "frame" else [], data.encode())
        given = len(re.findall(pattern, plain, re.M))
        if given != answers:
            fail(f"{profile} seed {seed}: {answers} answers counted, a plain run gives "
                 f"{given}")

# Two FILEs: the answers add up, and each rule is in as many FILEs as reach it.
with tempfile.TemporaryDirectory() as tmp:
    pa, pb = os.path.join(tmp, "a.in"), os.path.join(tmp, "b.in")
    for path, seed in ((pa, 3), (pb, 4)):
        with open(path, "w") as f:
            f.write(run(["--generate=small", f"--seed={seed}", "--cases=5"]))
    both, ra, rb = (tsv(run(["--coverage=tsv", *f])) for f in ([pa, pb], [pa], [pb]))
    for name in both:
        want = (ra[name][0] + rb[name][0], ra[name][1] + rb[name][1])
        if both[name] != want:
            fail(f"{name}: {both[name]} over two FILEs, {want} from each")
print(f"coverage {PROG}: ok")

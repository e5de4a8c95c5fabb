#!/usr/bin/env python3
"""--generate-tests=DIR: the test-set writer.

  testset.py PROGRAM BINARY

- The tests of the operands, then of --plan's lines, numbered in order
  (NN.in, NN.ans, wider past 99): each .in the bytes --generate writes for
  its profile, seed, cases and knobs, each .ans the filter's answers to it;
  a seed range gives a test a seed; no temporary file is left; the files
  have the modes the umask gives.
- The report names each test and ends with the coverage of what it wrote,
  the table --coverage gives of the .in files (or its tab-separated form).
- Nothing overwritten: where a name it would write exists (a file, a
  symbolic link), one line, status 2, and nothing written or changed; a
  test it cannot make (an unknown profile or field, a knob out of its
  range, knobs a profile cannot honour) likewise, before any folder is made.
"""
import os
import subprocess
import sys
import tempfile

import fixture

PROG, BINARY = sys.argv[1:3]
# A test whose knobs its profile cannot honour, where the filter has one.
UNMET = fixture.table("testset", "UNMET").get(PROG)


def fail(what):
    sys.exit(f"testset {PROG}: {what}")


def run(args, status=0, data=b""):
    r = subprocess.run([BINARY, *args], input=data, capture_output=True, timeout=300)
    if r.returncode != status or (status == 0 and r.stderr):
        fail(f"{args}: status {r.returncode}: {r.stdout[:200]!r} {r.stderr[:300]!r}")
    return r.stdout.decode(), r.stderr.decode()


profiles = [l.split("\t")[1] for l in run(["--list-profiles"])[0].splitlines()
            if l.startswith("profile\t")]
knob = [l.split("\t") for l in run(["--list-profiles"])[0].splitlines()
        if l.startswith("knob\t")][0]
small = profiles[0]

with tempfile.TemporaryDirectory() as tmp:
    os.umask(0o027)
    folder = os.path.join(tmp, "set")
    plan = os.path.join(tmp, "plan")
    with open(plan, "w") as f:
        f.write(f"# a plan\n\n{small} seed=7 cases=3\n  {small},seed=8\r\n")
    tests = [(small, [f"--seed={s}"]) for s in (1, 2, 3)] + \
            [(small, ["--seed=5", "--cases=2", f"--{knob[1]}={knob[3]}"])] + \
            [(small, ["--seed=7", "--cases=3"]), (small, ["--seed=8"])]
    out, _ = run([f"--generate-tests={folder}", f"--plan={plan}", f"{small},seed=1-3",
                  f"{small} seed=5 cases=2 {knob[1]}={knob[3]}"])
    # The plan's lines come first.
    tests = tests[4:] + tests[:4]
    names = sorted(os.listdir(folder))
    want = [f"{i:02d}.{e}" for i in range(1, len(tests) + 1) for e in ("ans", "in")]
    if names != want:
        fail(f"wrote {names}, not {want}")
    for i, (profile, args) in enumerate(tests, 1):
        data = run([f"--generate={profile}", *args])[0].encode()
        got = open(os.path.join(folder, f"{i:02d}.in"), "rb").read()
        if got != data:
            fail(f"{i:02d}.in is not --generate={profile} {' '.join(args)}")
        if open(os.path.join(folder, f"{i:02d}.ans"), "rb").read() != \
                subprocess.run([BINARY], input=data, capture_output=True).stdout:
            fail(f"{i:02d}.ans is not the answers to {i:02d}.in")
        mode = os.stat(os.path.join(folder, f"{i:02d}.in")).st_mode & 0o777
        if mode != 0o640:
            fail(f"{i:02d}.in has the modes {oct(mode)}, not 0o640 (the umask's)")
    lines = out.splitlines()
    if lines[0] != f"{PROG}: wrote {len(tests)} tests in {folder}" or \
            lines[1] != f"  01.in, 01.ans: {small}, seed 7, cases 3":
        fail(f"the report begins {lines[:2]}")
    inputs = [os.path.join(folder, f"{i:02d}.in") for i in range(1, len(tests) + 1)]
    table = run(["--coverage", *inputs])[0]
    if "\n".join(lines[1 + len(tests):]) + "\n" != table:
        fail(f"the report's coverage is not --coverage's:\n{out}\n{table}")
    # The same set again: refused, every file as it was.
    before = {n: open(os.path.join(folder, n), "rb").read() for n in names}
    _, said = run([f"--generate-tests={folder}", small], status=2)
    if said != f"{PROG}: --generate-tests: {folder}/01.in exists: nothing written\n":
        fail(f"overwriting said {said!r}")
    # A name taken further on, by a symbolic link: nothing is written.
    other = os.path.join(tmp, "other")
    os.mkdir(other)
    os.symlink("/nonexistent", os.path.join(other, "03.ans"))
    _, said = run([f"--generate-tests={other}", f"{small},seed=1-3"], status=2)
    if sorted(os.listdir(other)) != ["03.ans"] or "03.ans exists" not in said:
        fail(f"a link in the way: {os.listdir(other)} {said!r}")
    if {n: open(os.path.join(folder, n), "rb").read() for n in names} != before:
        fail("a file of the set changed")
    # Past 99 tests the numbers widen; the tab-separated form on request.
    wide = os.path.join(tmp, "wide")
    out, _ = run([f"--generate-tests={wide}", f"{small},seed=1-100,cases=1",
                  "--coverage=tsv"])
    if sorted(os.listdir(wide))[:2] != ["001.ans", "001.in"] or len(os.listdir(wide)) != 200:
        fail(f"100 tests: {sorted(os.listdir(wide))[:4]}")
    if out.splitlines()[101:] != run(["--coverage=tsv", *sorted(
            os.path.join(wide, n) for n in os.listdir(wide) if n.endswith(".in"))])[0].splitlines():
        fail("the tab-separated coverage is not --coverage=tsv's")
    # Tests it cannot make: one line, status 2, no folder made.
    never = os.path.join(tmp, "never")
    for args, said in (([f"nosuch,seed=1"], "unknown profile 'nosuch'"),
                       ([f"{small},colour=3"], "unknown field 'colour=3'"),
                       ([f"{small},{knob[1]}={int(knob[3]) + 1}"], f"{knob[1]} '"),
                       ([f"{small},seed=9-3"], "seed '9-3'"),
                       ([], "no test given")) + \
            (([f"{small},seed=1", UNMET], "test '"),) * (UNMET is not None):
        _, err = run([f"--generate-tests={never}", *args], status=2)
        if err.count("\n") != 1 or said not in err or os.path.exists(never):
            fail(f"{args}: {err!r}, the folder {'made' if os.path.exists(never) else 'not made'}")
print(f"testset {PROG}: ok")

#!/usr/bin/env python3
"""The harness's paths on the fourth filter, sums (tests/sums), which is
only a reader, a worker, a generator and a shape:

  sums.py BINARY

  - threads against one: generated inputs, several FILEs, and an input cut
    inside a case, give the same output, standard error and status at -j1,
    -j2 and -j8, and the answers of a model here;
  - --frame: the cases one a line, cut in pieces and answered apart, give
    the answers of the whole;
  - --check: one answer changed is reported at its case, status 1, and
    --save-case saves that case;
  - output that cannot be written: the answers so far are lost with it,
    one line on standard error, status 1.
"""
import os
import subprocess
import sys
import tempfile

BINARY = sys.argv[1]


def fail(what):
    sys.exit(f"sums: {what}")


def run(args, data=None):
    r = subprocess.run([BINARY, *args], input=data, capture_output=True, timeout=120)
    return r.returncode, r.stdout, r.stderr


def model(data):
    nums = [int(t) for t in data.split()]
    out, at = [], 0
    while at < len(nums) and nums[at] != 0:
        n = nums[at]
        out.append(str(sum(nums[at + 1:at + 1 + n])))
        at += 1 + n
    return ("\n".join(out) + "\n").encode() if out else b""


with tempfile.TemporaryDirectory() as tmp:
    files = []
    for seed in range(1, 6):
        data = run(["--generate=random", f"--seed={seed}", "--cases=300"])[1]
        path = os.path.join(tmp, f"in{seed}")
        open(path, "wb").write(data)
        files.append(path)
        want = model(data)
        for jobs in (1, 2, 8):
            got = run([f"-j{jobs}", path])
            if got != (0, want, b""):
                fail(f"seed {seed} at -j{jobs}: status {got[0]}, {got[2]!r}")
    # Several FILEs, the last cut inside a case.
    cut = os.path.join(tmp, "cut")
    open(cut, "wb").write(open(files[0], "rb").read()[:5000])
    one = run(["-j1", *files, cut])
    if one[0] != 1 or one[2].count(b"\n") != 1 or b"input ends inside a case" not in one[2]:
        fail(f"a cut case at -j1: {one[0]} {one[2]!r}")
    for jobs in (2, 8):
        if run([f"-j{jobs}", *files, cut]) != one:
            fail(f"several inputs and a cut case: -j{jobs} differs from -j1")
    # --frame: pieces answered apart.
    framed = run(["--frame", files[1]])[1].split(b"\n")[:-1]
    pieces = [b"\n".join(framed[i:i + 37]) + b"\n0\n" for i in range(0, len(framed), 37)]
    if b"".join(run(["-j2"], p)[1] for p in pieces) != model(open(files[1], "rb").read()):
        fail("--frame: the pieces answer otherwise than the whole")
    # --check and --save-case.
    answers = model(open(files[2], "rb").read()).split(b"\n")
    answers[41] = b"1" + answers[41]
    wrong = os.path.join(tmp, "wrong")
    open(wrong, "wb").write(b"\n".join(answers))
    saved = os.path.join(tmp, "case")
    status, out, err = run(["-j8", f"--check={wrong}", f"--save-case={saved}", files[2]])
    text = out.decode()
    if status != 1 or "sums: the answers differ in case 42\n" not in text or err:
        fail(f"--check: status {status}: {text!r} {err!r}")
    case = open(saved, "rb").read()
    if not case.endswith(b"\n0\n") or model(case) != answers[41][1:] + b"\n":
        fail(f"--save-case: {case!r}")
    # Output that cannot be written.
    with open("/dev/full", "wb") as full:
        r = subprocess.run([BINARY, "-j4", files[3]], stdout=full, stderr=subprocess.PIPE,
                           timeout=120)
    if r.returncode != 1 or r.stderr != b"sums: cannot write standard output: No space left on device\n":
        fail(f"/dev/full: status {r.returncode}: {r.stderr!r}")
print("sums: ok")

#!/usr/bin/env python3
"""--check against answers corrupted in one known place.

  checking.py PROGRAM BINARY PLAIN [JOBS]...

Inputs are made case by case with the filter's own generator, so that the
cases' answers (from the plain program) are known one by one. The answers
are then corrupted in one place: an answer changed, a line dropped, a line
added, white space changed, the answers cut short. --check must report
exactly the case (and for regulate the request) and the line of ANSWERS
where they part, with status 1; the answers as they are give status 0 and
no output; bad input gives status 2. --save-case writes the case, which
checked against that case's part of the corrupted answers gives the same
difference again. Every check runs with each number of jobs given.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

TERMINATOR = {"regulate": b"0 0 0 0\n", "shapematch": b"Q\r\n", "program": b"0\n"}
BAD = {"regulate": b"1 1 1 1\nx\n", "shapematch": b"L 1 99999999999\r\n",
       "program": b"1\n1 x\n"}


def fail(what):
    sys.exit("checking: " + what)


def cases(binary, prog, seed, count):
    """count cases, each as (input bytes, plain answers)."""
    out = []
    for k in range(count):
        profile = "small" if k % 4 else "random"
        text = subprocess.run([binary, f"--generate={profile}", f"--seed={seed * 1000 + k}",
                               "--cases=1"], capture_output=True, check=True).stdout
        assert text.endswith(TERMINATOR[prog])
        out.append(text[:-len(TERMINATOR[prog])])
    return out


def check(binary, jobs, answers, files, extra=()):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(answers)
    try:
        res = subprocess.run([binary, f"-j{jobs}", f"--check={f.name}", *extra, *files],
                             capture_output=True, timeout=120)
        return res.returncode, res.stdout.decode(errors="replace"), res.stderr.decode(), f.name
    finally:
        os.unlink(f.name)


def corruptions(rng, prog, bodies, answers):
    """(name, corrupted answers, case, request or None, ANSWERS line) for one
    place in each kind of corruption; cases and requests from 1."""
    starts = [0]
    for a in answers:
        starts.append(starts[-1] + len(a))
    whole = b"".join(answers)
    lines = whole.split(b"\n")
    out = []

    def where(pos):
        case = max(k for k in range(len(answers)) if starts[k] <= pos) + 1
        return case, whole.count(b"\n", 0, pos) + 1

    # An answer changed: a byte of a line with text.
    candidates = [i for i, line in enumerate(lines) if line.strip()]
    if candidates:
        i = rng.choice(candidates)
        pos = sum(len(x) + 1 for x in lines[:i]) + rng.randrange(len(lines[i]))
        ch = whole[pos:pos + 1]
        new = b"#" if ch != b"#" else b"$"
        case, line = where(pos)
        out.append(("changed", whole[:pos] + new + whole[pos + 1:], case, line, pos))
    # A line dropped, a line added.
    if len(lines) > 2:
        i = rng.randrange(len(lines) - 1)
        pos = sum(len(x) + 1 for x in lines[:i])
        dropped = whole[:pos] + whole[pos + len(lines[i]) + 1:]
        first = next((k for k in range(len(dropped)) if k >= len(whole) or dropped[k] != whole[k]),
                     len(dropped))
        case, line = where(min(first, len(whole) - 1))
        out.append(("dropped", dropped, case, line, first))
        added = whole[:pos] + b"Sold.\n" + whole[pos:]
        first = next((k for k in range(len(whole)) if added[k] != whole[k]), len(whole))
        if first < len(whole):
            case, line = where(first)
            out.append(("added", added, case, line, first))
    # White space: a blank before a line end.
    ends = [k for k in range(len(whole)) if whole[k:k + 1] == b"\n"]
    if ends:
        pos = rng.choice(ends)
        case, line = where(pos)
        out.append(("blank", whole[:pos] + b" " + whole[pos:], case, line, pos))
    # Cut short inside a case.
    if len(whole) > 2:
        pos = rng.randrange(1, len(whole) - 1)
        case, line = where(pos)
        out.append(("cut", whole[:pos], case, line, pos))
    return out


def request_of(prog, answers, case, pos, starts):
    """regulate: the request whose answer holds byte pos of the answers."""
    inside = pos - starts[case - 1]
    text = answers[case - 1]
    if text.count(b"\n", 0, inside) >= text.count(b"\n") - 1:
        return None  # the empty line after the case
    return text.count(b"\n", 0, inside) + 1


def main(prog, binary, plain, jobs):
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        for seed in range(1, 7):
            bodies = cases(binary, prog, seed, rng.randint(3, 12))
            answers = [subprocess.run([plain], input=b + TERMINATOR[prog], capture_output=True,
                                      check=True).stdout for b in bodies]
            path = os.path.join(tmp, f"in{seed}")
            with open(path, "wb") as f:
                f.write(b"".join(bodies) + TERMINATOR[prog])
            whole = b"".join(answers)
            starts = [0]
            for a in answers:
                starts.append(starts[-1] + len(a))
            for n in jobs:
                status, out, err, _ = check(binary, n, whole, [path])
                if (status, out, err) != (0, "", ""):
                    fail(f"{prog} seed {seed} -j{n}: the right answers give {status} {out!r} {err!r}")
            for name, bad, case, line, pos in corruptions(rng, prog, bodies, answers):
                for n in jobs:
                    saved = os.path.join(tmp, "saved")
                    status, out, err, answers_name = check(binary, n, bad, [path],
                                                           [f"--save-case={saved}"])
                    head = out.split("\n")[0]
                    want = f"ANSWERS:  {answers_name}:{line}"
                    if status != 1 or err or want not in out:
                        fail(f"{prog} seed {seed} {name} -j{n}: status {status}, {err!r}, "
                             f"want {want!r} in:\n{out}")
                    if name == "cut" or (name == "dropped" and pos >= len(bad)):
                        if f"ends after case {case - 1}" not in head and f"in case {case}" not in head:
                            fail(f"{prog} seed {seed} {name}: want case {case}:\n{out}")
                    elif f"case {case}" not in head:
                        fail(f"{prog} seed {seed} {name} -j{n}: want case {case}:\n{out}")
                    if prog == "regulate" and name in ("changed", "blank"):
                        r = request_of(prog, answers, case, pos, starts)
                        want_r = f"request {r}" if r else "the empty line"
                        if want_r not in head:
                            fail(f"{prog} seed {seed} {name}: want {want_r}:\n{out}")
                    if name == "blank" and "only in white space" not in out:
                        fail(f"{prog} seed {seed} blank: not said to be white space:\n{out}")
                    if name in ("changed", "blank") and n == jobs[0]:
                        # The saved case against its part of the answers: the same.
                        delta = len(bad) - len(whole)
                        part = bad[starts[case - 1]:starts[case] + delta]
                        again, out2, err2, _ = check(binary, n, part, [saved])
                        # The same but for where it stands: the case is the
                        # first now, its lines and ANSWERS' are others.
                        def same_but_place(text):
                            text = re.sub(r"  saved: .*\n", "", text)
                            return re.sub(r"ANSWERS:.*|input:.*|case \d+|line \d+", "", text)
                        same, same2 = same_but_place(out), same_but_place(out2)
                        if again != 1 or same != same2 or "case 1" not in out2:
                            fail(f"{prog} seed {seed}: the saved case gives\n{out2}\nnot\n{out}")
            # Bad input: trouble.
            bad_path = os.path.join(tmp, "bad")
            with open(bad_path, "wb") as f:
                f.write(BAD[prog])
            for n in jobs:
                status, out, err, _ = check(binary, n, whole, [bad_path])
                if status != 2 or out or not err.startswith(f"{prog}: {bad_path}:"):
                    fail(f"{prog} -j{n}: bad input under --check gives {status} {out!r} {err!r}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], [int(n) for n in sys.argv[4:]] or [1])

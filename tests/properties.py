#!/usr/bin/env python3
"""Property checks on seeded, generated valid inputs.

  properties.py regulate   PATH_TO_REGULATE   [JOBS]...
  properties.py shapematch PATH_TO_SHAPEMATCH [JOBS]...
  properties.py program    PATH_TO_PROGRAM    [JOBS]...

Each runs the filter on inputs from the bench generators and checks what the
format promises, whatever the individual answers are. Every input is also
answered with each number of jobs given, which must give the same bytes.
"""
import math
import os
import random
import subprocess
import sys

SEEDS = range(1, 9)


JOBS = [1]


def run(prog, text):
    outs = set()
    for n in JOBS:
        res = subprocess.run([prog, f"-j{n}"], input=text.encode(), capture_output=True)
        if res.returncode != 0 or res.stderr:
            sys.exit(f"{prog} -j{n} failed on valid input: status {res.returncode}, "
                     f"{res.stderr[:200]!r}")
        outs.add(res.stdout)
    if len(outs) != 1:
        sys.exit(f"{prog}: the answers depend on the number of jobs ({JOBS})")
    return outs.pop().decode()


def fail(what):
    sys.exit("property violated: " + what)


# regulate ------------------------------------------------------------------

MESSAGES = {"No such cable.", "Already owned.", "Forbidden: monopoly.",
            "Forbidden: redundant.", "Sold."}


def regulate_cases(seed):
    """Cases as (header, cable lines, requests as integer triples): mostly
    distinct ends, now and then a cable to itself or again; most requests
    for a cable of the case, either way round."""
    rng = random.Random(seed)
    cases = []
    for _ in range(12):
        n, c = rng.randint(1, 30), rng.randint(1, 6)
        ends, cables, requests = [], [], []
        for _ in range(rng.randint(0, 40)):
            x, y = rng.randint(1, n), rng.randint(1, n)
            if x == y and rng.random() < 0.9:
                y = x % n + 1
            ends.append((x, y))
            cables.append(f"{x} {y} {rng.randint(1, c)}\n")
        for _ in range(rng.randint(0, 40)):
            if ends and rng.random() < 0.8:
                x, y = rng.choice(ends)
                if rng.random() < 0.5:
                    x, y = y, x
            else:
                x, y = rng.randint(1, n), rng.randint(1, n)
            requests.append((x, y, rng.randint(1, c)))
        cases.append(((n, len(cables), c), cables, requests))
    return cases


def regulate_text(cases):
    out = []
    for (n, m, c), cables, requests in cases:
        out.append(f"{n} {m} {c} {len(requests)}\n")
        out.extend(cables)
        out.extend(f"{x} {y} {b}\n" for x, y, b in requests)
    return "".join(out) + "0 0 0 0\n"


def regulate_answers(prog, cases):
    """The answers per case, checking the shape of the output on the way."""
    lines = run(prog, regulate_text(cases)).split("\n")
    if lines[-1] != "":
        fail("regulate output does not end with a newline")
    lines.pop()
    per_case = []
    pos = 0
    for _, _, requests in cases:
        answers = lines[pos:pos + len(requests)]
        pos += len(requests)
        if len(answers) != len(requests) or any(a not in MESSAGES for a in answers):
            fail(f"regulate: not {len(requests)} answer lines from the five messages")
        if pos >= len(lines) or lines[pos] != "":
            fail("regulate: a test case does not end with one empty line")
        pos += 1
        per_case.append(answers)
    if pos != len(lines):
        fail("regulate: output goes on after the last test case")
    return per_case


def check_regulate(prog):
    for seed in SEEDS:
        cases = regulate_cases(seed)
        base = regulate_answers(prog, cases)
        swapped = [(h, c, [(y, x, b) for x, y, b in r]) for h, c, r in cases]
        if regulate_answers(prog, swapped) != base:
            fail(f"regulate seed {seed}: swapping the cities changed an answer")
        doubled = [(h, c, [q for q in r for _ in (0, 1)]) for h, c, r in cases]
        for answers in regulate_answers(prog, doubled):
            for first, again in zip(answers[0::2], answers[1::2]):
                if first == "Sold." and again != "Already owned.":
                    fail(f"regulate seed {seed}: a request repeated after Sold. got {again}")


# shapematch ----------------------------------------------------------------

def symmetries(x, y):
    return [(x, y), (-y, x), (-x, -y), (y, -x), (x, -y), (y, x), (-x, y), (-y, -x)]


def matching(rng, count):
    """The eight symmetries of one vector at growing lengths."""
    x, y = rng.randint(1, 50), rng.randint(1, 50)
    segs = [(k * a, k * b) for k in range(1, count // 8 + 2) for a, b in symmetries(x, y)]
    return segs[:count]


def rotate(segs, quarter):
    for _ in range(quarter % 4):
        segs = [(-y, x) for x, y in segs]
    return segs


def figure(segs):
    return "".join(f"L {x} {y}\r\n" for x, y in segs) + "E\r\n"


def shape_pairs(seed):
    rng = random.Random(seed)
    pairs = []
    for _ in range(30):
        n = rng.randint(0, 12)
        kind = rng.randint(0, 3)
        if kind == 0:
            first = matching(rng, n)
        else:
            first = [(rng.randint(-20, 20), rng.randint(-20, 20)) for _ in range(n)]
        if kind == 1:
            second = [(rng.randint(-20, 20), rng.randint(-20, 20)) for _ in range(n)]
        else:
            second = rotate(first, rng.randint(0, 3))
            rng.shuffle(second)
        pairs.append((first, second))
    return pairs


def verdicts(prog, pairs):
    text = "".join(figure(a) + figure(b) for a, b in pairs) + "Q\r\n"
    lines = run(prog, text).split("\n")
    if lines.pop() != "" or len(lines) != len(pairs) or any(v not in ("YES", "NO") for v in lines):
        fail("shapematch: not one YES or NO line per pair")
    return lines


def check_shapematch(prog):
    for seed in SEEDS:
        rng = random.Random(seed * 7919)
        pairs = shape_pairs(seed)
        base = verdicts(prog, pairs)
        variants = {
            f"rotating the second figure by {90 * q}":
                [(a, rotate(b, q)) for a, b in pairs] for q in (1, 2, 3)
        }
        variants["permuting the second figure"] = [(a, rng.sample(b, len(b))) for a, b in pairs]
        variants["permuting the first figure after its first L"] = [
            (a[:1] + rng.sample(a[1:], len(a[1:])), b) for a, b in pairs]
        for what, changed in variants.items():
            if verdicts(prog, changed) != base:
                fail(f"shapematch seed {seed}: {what} changed a verdict")
        if "YES" not in base or "NO" not in base:
            fail(f"shapematch seed {seed}: the inputs do not exercise both verdicts")


# program -------------------------------------------------------------------

def passes(v):
    """The integrality test on a double: (passes, t)."""
    s = v + 1e-11
    if math.isnan(s) or not (-2147483649.0 < s < 2147483648.0):
        return False, 0
    t = int(s)
    return abs(v - t) <= 1e-11, t


def div(a, b):
    """IEEE division, which Python refuses for a zero divisor."""
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def solve(rows):
    """Gaussian elimination and back substitution in the filter's order."""
    n = len(rows)
    a = [[0.0] * (n + 2)] + [[0.0] + [float(v) for v in row] for row in rows]
    for i in range(1, n + 1):
        p = i
        for j in range(i + 1, n + 1):
            if abs(a[j][i]) > abs(a[p][i]):
                p = j
        for k in range(i, n + 2):
            a[i][k], a[p][k] = a[p][k], a[i][k]
        for j in range(i + 1, n + 1):
            for k in range(n + 1, i - 1, -1):
                a[j][k] = a[j][k] - div(a[i][k] * a[j][i], a[i][i])
    x = [0.0] * (n + 1)
    for i in range(n, 0, -1):
        s = 0.0
        for k in range(i + 1, n + 1):
            s = s + a[i][k] * x[k]
        x[i] = div(a[i][n + 1] - s, a[i][i])
    return x[1:]


def expected_trace(pairs):
    """Every value the search tests, as "%lf " writes it, and the outcome."""
    text = []
    for d in range(2, 101):
        rows = []
        for x, r in pairs:
            m = float(int(math.fmod(x, d)))
            rows.append([m ** k for k in range(len(pairs))] + [r])
        coef = []
        for v in solve(rows):
            text.append("nan " if math.isnan(v) else "%f " % v)
            ok, t = passes(v)
            if not ok:
                break
            coef.append(t)
        if len(coef) == len(pairs):
            return "".join(text), d, coef
    return "".join(text), 0, None


def check_program(prog):
    for seed in SEEDS:
        rng = random.Random(seed)
        cases = []
        for _ in range(60):
            n = rng.randint(1, 8)
            args = rng.sample(range(-60, 60), n)
            if rng.random() < 0.6:
                d = rng.randint(2, 9)
                coef = [rng.randint(0, 5) for _ in range(n)]
                res = [sum(c * int(math.fmod(x, d)) ** k for k, c in enumerate(coef)) for x in args]
            else:
                res = [rng.randint(-50, 50) for _ in args]
            cases.append(list(zip(args, res)))
        text = "".join(f"{len(p)}\n" + "".join(f"{x} {r}\n" for x, r in p) for p in cases)
        out = run(prog, text + "0\n").replace("-nan", "nan")
        pos = 0
        accepted = 0
        for pairs in cases:
            trace, d, coef = expected_trace(pairs)
            if not out.startswith(trace, pos):
                fail(f"program seed {seed}: the trace of {pairs} differs from every "
                     f"tested value up to each modulus's first failing one")
            pos += len(trace)
            if coef is None:
                continue
            line = "".join(f"{c} " for c in coef) + "\n"
            if not out.startswith(line, pos):
                fail(f"program seed {seed}: coefficient line of {pairs}")
            pos += len(line)
            stack = out[pos:].split("\n")
            if stack[0] != f"NUM {d}":
                fail(f"program seed {seed}: the stack text of {pairs} does not start with NUM {d}")
            for x, r in pairs:
                m = int(math.fmod(x, d))
                if sum(c * m ** k for k, c in enumerate(coef)) != r:
                    fail(f"program seed {seed}: coefficients {coef} mod {d} miss ({x}, {r})")
            # The text ends with the block of index 1, "POP", "NUM coef[1]"
            # and N "MUL" lines.
            tail = (f"SWP\nPOP\nNUM {coef[0]}\nMUL\nSWP\nPOP\nNUM {coef[0]}\n"
                    + "MUL\n" * len(pairs))
            pos = out.index(tail, pos) + len(tail)
            accepted += 1
        if pos != len(out):
            fail(f"program seed {seed}: output goes on after the last case")
        if accepted == 0 or accepted == len(cases):
            fail(f"program seed {seed}: the inputs do not exercise both outcomes")


if __name__ == "__main__":
    JOBS[:] = [int(n) for n in sys.argv[3:]] or [1]
    {"regulate": check_regulate, "shapematch": check_shapematch,
     "program": check_program}[sys.argv[1]](sys.argv[2])

#!/usr/bin/env python3
"""--stress=COMMAND against solutions that go wrong in known ways.

  stress.py PROGRAM BINARY WRONG

WRONG is a solution with one plausible fault. --stress must find it, with
status 1, the same report at one job and at eight, and shrink the case to
one that is 1-minimal: the test itself removes each line (keeping the
counts right) and lowers each number by one step toward its least value,
and none of those still fails. The report names the expected and the found
answer. Then: a command that crashes, exits with a status, loops past the
time limit (and leaves nothing running), floods its output, or does not
exist (status 2); a correct solution (status 0); --keep keeps the case with
its answers and replays it first; SIGINT mid-hunt leaves no child and
status 0.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import fixture

PROG, BINARY, WRONG = sys.argv[1:4]

# What the report of the fault must name: the expected and the found line,
# and the evidence against the found one.
EVIDENCE = fixture.table("stress", "EVIDENCE")
# The hunt's options where the default data cannot show the fault.
HUNT = fixture.table("stress", "HUNT")


def fail(what):
    sys.exit(f"stress {PROG}: {what}")


def run(args, **kw):
    return subprocess.run([BINARY, *args], capture_output=True, timeout=300, **kw)


def fails(text):
    """WRONG answers text otherwise than the filter (or crashes)."""
    want = subprocess.run([BINARY], input=text, capture_output=True, timeout=60)
    if want.returncode != 0:
        return False  # not an input at all
    got = subprocess.run([WRONG], input=text, capture_output=True, timeout=60)
    return got.returncode != 0 or got.stdout != want.stdout


# Each filter's cases as lists of lines, written back with their counts.
def regulate_cases(text):
    nums = [int(t) for t in text.split()]
    out, at = [], 0
    while True:
        n, m, c, t = nums[at:at + 4]
        at += 4
        if n + m + c + t == 0:
            return out
        rows = [nums[at + 3 * i:at + 3 * i + 3] for i in range(m + t)]
        at += 3 * (m + t)
        out.append({"head": [n, c], "parts": [rows[:m], rows[m:]]})


def regulate_write(cases):
    s = ""
    for k in cases:
        n, c = k["head"]
        s += f"{n} {len(k['parts'][0])} {c} {len(k['parts'][1])}\n"
        s += "".join(" ".join(map(str, r)) + "\n" for p in k["parts"] for r in p)
    return (s + "0 0 0 0\n").encode()


def regulate_least(k, where):
    """The least value of a number: cities from 1, N and C no lower than used."""
    part, line, i = where
    if part < 0:
        used = [r[0] for p in k["parts"] for r in p] + [r[1] for p in k["parts"] for r in p] \
            if i == 0 else [r[2] for p in k["parts"] for r in p]
        return max([1] + used)
    return 1


def shapematch_cases(text):
    s = text.decode("latin-1")
    out, at = [], 0
    while True:
        c = s[at]
        at += 1
        if c == "Q":
            return out
        k = {"head": [], "parts": [[], []]}
        for fig in range(2):
            if fig == 1:
                c = s[at]
                at += 1
            while c != "E":
                m = re.compile(r"\s*([+-]?\d+)\s*([+-]?\d+)\s*").match(s, at)
                k["parts"][fig].append([c, int(m.group(1)), int(m.group(2))])
                at = m.end()
                c = s[at]
                at += 1
            k["head"].append(s[at:at + 2])
            at += 2
        out.append(k)


def shapematch_write(cases):
    s = ""
    for k in cases:
        for fig in range(2):
            s += "".join(f"{c} {a} {b}\r\n" for c, a, b in k["parts"][fig])
            s += "E" + k["head"][fig]
    return (s + "Q\r\n").encode("latin-1")


def program_cases(text):
    nums = [int(t) for t in text.split()]
    out, at = [], 0
    while nums[at] != 0:
        n = nums[at]
        out.append({"head": [], "parts": [[nums[at + 1 + 2 * i:at + 3 + 2 * i]
                                           for i in range(n)]]})
        at += 1 + 2 * n
    return out


def program_write(cases):
    s = ""
    for k in cases:
        s += f"{len(k['parts'][0])}\n" + "".join(f"{a} {b}\n" for a, b in k["parts"][0])
    return (s + "0\n").encode()


def sums_cases(text):
    nums = [int(t) for t in text.split()]
    out, at = [], 0
    while nums[at] != 0:
        n = nums[at]
        out.append({"head": [], "parts": [[[v] for v in nums[at + 1:at + 1 + n]]]})
        at += 1 + n
    return out


def sums_write(cases):
    s = ""
    for k in cases:
        s += f"{len(k['parts'][0])}\n" + " ".join(f"{v}" for (v,) in k["parts"][0]) + "\n"
    return (s + "0\n").encode()


SHAPES = {
    "regulate": (regulate_cases, regulate_write, regulate_least, 0),
    "shapematch": (shapematch_cases, shapematch_write, None, 0),
    "program": (program_cases, program_write, None, 1),
    "sums": (sums_cases, sums_write, None, 1),
}


def neighbours(text):
    """Every input one line shorter or one number lower than text."""
    read, write, least, fewest = SHAPES[PROG]
    cases = read(text)
    import copy
    for ci in range(len(cases)):
        if len(cases) > 1:
            yield f"without case {ci + 1}", write(cases[:ci] + cases[ci + 1:])
        k = cases[ci]
        for pi, part in enumerate(k["parts"]):
            for li in range(len(part)):
                if len(part) - 1 < fewest:
                    continue
                c = copy.deepcopy(cases)
                del c[ci]["parts"][pi][li]
                if PROG == "shapematch" and c[ci]["parts"][0] and c[ci]["parts"][0][0][0] == "Q":
                    continue  # that Q would end the input
                yield f"case {ci + 1} without line {li + 1} of part {pi + 1}", write(c)
        spots = [(-1, 0, i) for i in range(len(k["head"])) if PROG == "regulate"]
        for pi, part in enumerate(k["parts"]):
            for li, row in enumerate(part):
                for i, v in enumerate(row):
                    if not isinstance(v, str):
                        spots.append((pi, li, i))
        for pi, li, i in spots:
            c = copy.deepcopy(cases)
            row = c[ci]["head"] if pi < 0 else c[ci]["parts"][pi][li]
            low = least(c[ci], (pi, li, i)) if least else None
            v = row[i]
            target = low if low is not None else 0
            if v == target:
                continue
            row[i] = v - 1 if v > target else v + 1
            if PROG == "regulate" and pi >= 0:
                top = c[ci]["head"][1] if i == 2 else c[ci]["head"][0]
                if not 1 <= row[i] <= top:
                    continue
            yield f"case {ci + 1}, number {(pi, li, i)} one lower", write(c)


def hunt(jobs, extra=(), wrong=None):
    return run([f"--stress={wrong or WRONG}", f"-j{jobs}", *HUNT.get(PROG, ()), *extra])


def test_found_and_shrunk(tmp):
    saved = os.path.join(tmp, "case.in")
    t0 = time.monotonic()
    one = hunt(1, [f"--save-case={saved}"])
    took = time.monotonic() - t0
    if one.returncode != 1:
        fail(f"the fault not found: status {one.returncode}: {one.stdout!r} {one.stderr!r}")
    if one.stderr:
        fail(f"standard error: {one.stderr!r}")
    report = one.stdout.decode()
    for want in EVIDENCE[PROG]:
        if want not in report:
            fail(f"the report lacks {want!r}:\n{report}")
    if not re.search(r"shrunk: +from \d+ lines to \d+ in \d+ runs", report):
        fail(f"no shrinking line:\n{report}")
    if f"saved:    {saved}" not in report:
        fail(f"the case not said saved:\n{report}")
    eight = hunt(8, [f"--save-case={saved}"])
    if eight.stdout != one.stdout or eight.returncode != 1:
        fail(f"-j8 reports otherwise than -j1:\n{eight.stdout.decode()}\n{report}")
    text = open(saved, "rb").read()
    if not fails(text):
        fail(f"the saved case does not fail:\n{text!r}")
    for what, smaller in neighbours(text):
        if fails(smaller):
            fail(f"not 1-minimal: {what} still fails:\n{smaller!r}\nfrom\n{text!r}")
    print(f"{PROG}: found and shrunk at -j1 in {took:.2f} s; {len(text.splitlines())} lines")


def gone(marker):
    """No process with marker in its command line is left."""
    for _ in range(50):
        r = subprocess.run(["pgrep", "-f", marker], capture_output=True)
        if r.returncode != 0:
            return True
        time.sleep(0.1)
    return False


def test_bad_commands():
    marker = f"stress-marker-{os.getpid()}"
    table = [
        ("kill -SEGV $$", 1, "killed by SIGSEGV"),
        ("exit 3", 1, "exit status 3"),
        (f"sleep 77 & : {marker}; while :; do :; done", 1, "over the time limit of 0.5 s"),
        ("yes", 1, "more than 16 times the answers' bytes"),
    ]
    for command, status, want in table:
        for jobs in (1, 4):
            r = run([f"--stress={command}", f"-j{jobs}", "--time-limit=0.5", "--runs=20"])
            if r.returncode != status or want not in r.stdout.decode():
                fail(f"{command!r} -j{jobs}: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
            if "  case:\n" not in r.stdout.decode():
                fail(f"{command!r}: no case shown: {r.stdout!r}")
    if not gone(marker):
        fail("a looping command's group was left running")
    r = run(["--stress=no-such-command-here", "--runs=5"])
    err = r.stderr.decode()
    if r.returncode != 2 or r.stdout or err.count("\n") != 1 or \
            not err.startswith(f"{PROG}: --stress: cannot run 'no-such-command-here'"):
        fail(f"a missing command: status {r.returncode}: {r.stdout!r} {err!r}")
    with open("/dev/full", "wb") as full:
        r = subprocess.run([BINARY, f"--stress={WRONG}"], stdout=full, stderr=subprocess.PIPE,
                           timeout=300)
    if r.returncode != 2 or r.stderr.decode() != \
            f"{PROG}: cannot write standard output: No space left on device\n":
        fail(f"a report into /dev/full: status {r.returncode}: {r.stderr!r}")
    r = run([f"--stress={BINARY}", "--runs=40", "-j3"])
    if r.returncode != 0 or r.stdout.decode() != \
            f"{PROG}: --stress: no failure in 40 rounds (seeds 1 to 40)\n":
        fail(f"a correct solution: status {r.returncode}: {r.stdout!r} {r.stderr!r}")


def test_keep(tmp):
    folder = os.path.join(tmp, "kept")
    first = hunt(2, [f"--keep={folder}"])
    m = re.search(r"kept: +(\S+\.in)\n", first.stdout.decode())
    if first.returncode != 1 or not m:
        fail(f"--keep: status {first.returncode}: {first.stdout!r}")
    case = open(m.group(1), "rb").read()
    answers = open(m.group(1)[:-3] + ".out", "rb").read()
    if run([], input=case).stdout != answers:
        fail("--keep: the kept answers are not the filter's")
    again = hunt(2, [f"--keep={folder}"])
    if again.returncode != 1 or f"({m.group(1)})" not in again.stdout.decode():
        fail(f"--keep: the kept case not replayed first: {again.stdout!r}")
    if len(os.listdir(folder)) != 2:
        fail(f"--keep: the same case kept twice: {os.listdir(folder)}")


def test_interrupt():
    marker = f"stress-interrupt-{os.getpid()}"
    p = subprocess.Popen([BINARY, f"--stress=sleep 0.05; {BINARY}; : {marker}", "-j4",
                          "--runs=100000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.0)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    if p.returncode != 0 or not out.decode().endswith(", stopped\n") or err:
        fail(f"SIGINT: status {p.returncode}: {out!r} {err!r}")
    if not gone(marker):
        fail("SIGINT: a child left running")


def test_interrupt_shrinking(tmp):
    """SIGINT while a slow solution's failure is shrunk (a case kept by
    test_keep, replayed first): the case so far, status 1, nothing left
    running."""
    marker = f"stress-shrinking-{os.getpid()}"
    p = subprocess.Popen([BINARY, f"--stress=sleep 0.5; {WRONG}; : {marker}", "-j2",
                          f"--keep={os.path.join(tmp, 'kept')}"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.5)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    text = out.decode()
    if p.returncode != 1 or ", stopped\n" not in text or "  case:\n" not in text:
        fail(f"SIGINT while shrinking: status {p.returncode}: {out!r} {err!r}")
    if not gone(marker):
        fail("SIGINT while shrinking: a child left running")


def test_progress():
    """On a terminal, a status line on standard error, updated in place."""
    import pty
    main, other = pty.openpty()
    r = subprocess.run([BINARY, f"--stress=sleep 0.1; {BINARY}", "--runs=30", "-j2"],
                       stdout=subprocess.PIPE, stderr=other, timeout=120)
    os.close(other)
    seen = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(main)
    if r.returncode != 0 or not re.search(rb"\r" + PROG.encode() + rb" --stress: round \d+, \d+/s, ", seen):
        fail(f"no status line on a terminal: {seen[:300]!r}")


with tempfile.TemporaryDirectory() as tmp:
    test_found_and_shrunk(tmp)
    test_bad_commands()
    test_keep(tmp)
    test_interrupt()
    test_interrupt_shrinking(tmp)
    test_progress()
print(f"stress {PROG}: ok")

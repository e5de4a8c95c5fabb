#!/usr/bin/env python3
"""--stress=COMMAND against solutions that go wrong in known ways.

  stress.py PART PROGRAM BINARY WRONG TWO [--slack=S]

WRONG is a solution with one plausible fault, TWO the same with a second,
independent one. PART is one of:

  found     WRONG found (status 1, the same report at one job and at
            eight) and shrunk to a case that is 1-minimal: the test itself
            removes each case and each line (keeping the counts right) and
            lowers each number by one step toward its least value, and none
            of those still fails; commands that crash, loop, flood or do
            not exist; a correct solution; --keep; SIGINT; the status line
            (the rounds a second, the profile and size, the verdicts)
  replay    for each kind of failure (a wrong answer, an exit status, a
            signal, the time limit, a flood) the saved case is the whole
            shrunk input: the command run on it again fails the same way,
            and for a wrong answer --check on its answers gives the
            report's own lines; without --save-case the case shown is the
            same bytes
  hostile   a table of hostile commands (daemons, double forks, setsid, a
            script without #!, shell syntax errors, a stopped or deaf
            command): the verdict, the files left as they were, and no
            process of theirs left (checked in /proc)
  minimal   TWO, from several seeds: each result 1-minimal
  signals   SIGINT, SIGTERM and SIGHUP while hunting, while a command runs
            and while shrinking: the hunt ends within a second (times
            SLACK), status 128 + N, the report so far, nothing left
  limits    a failure over the time limit shrinks in bounded time, its
            status line only falls; --shrink-time; limits said to enough
            digits and 1e-9 taken; a failure that does not come back;
            empty output; output after the last answer still saved and
            drawn; FIFOs and devices in --keep passed over
  memory    a large failure shrinks within a few times its size; the
            rounds' inputs in flight at once stay within their bound
  given     a given test set (--stress=COMMAND FILE...): generated FILEs,
            one of bad input, one missing and standard input, judged by
            solutions of each kind; the table's lines and the summary as
            the test judges each FILE itself, the same at one job and at
            eight (measures masked), the first failure shrunk to a
            1-minimal case; the statuses; the guard of the FILEs
  generator the hunt on a user's generator in Python (tests/stress/gen.py):
            WRONG's fault found and shrunk to a 1-minimal case, the same
            report at one job and at eight, the round's command writing its
            input again; a table of generators that fail, hang, are killed
            or write bad input (or input only --strict refuses): each said
            once, with its seed and the bad line, status 2
  failures  --failures=N on a solution with two kinds of failure (by the
            input's size, an exit status or a signal): one report of
            each kind in the order of their rounds (or FILEs), the same at
            one job and at eight, each shown case failing its own way, the
            closing count; fewer kinds than asked; --keep keeping and
            replaying each; the usage errors
  verdicts  a table of solutions under --time-limit and --memory-limit
            (processor time, the wall clock, memory held, memory held by
            several processes, an allocation refused, a crash that is
            none of these): each report's verdict line, exact, at one job
            and at four, and what it says the run took within what the
            verdict implies
"""
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import fixture

PART, PROG, BINARY, WRONG, TWO = sys.argv[1:6]
SLACK = 1.0
HOG = None  # tests/stress/hog.cpp: memory held before it answers
ANSWER = None  # the filter's answers from a program built without a sanitizer
for arg in sys.argv[6:]:
    if arg.startswith("--slack="):
        SLACK = float(arg.split("=", 1)[1])
    elif arg.startswith("--hog="):
        HOG = arg.split("=", 1)[1]
    elif arg.startswith("--answer="):
        ANSWER = arg.split("=", 1)[1]

# What the report of the fault must name: the expected and the found line,
# and the evidence against the found one.
EVIDENCE = fixture.table("stress", "EVIDENCE")
# The hunt's options where the default data cannot show the fault.
HUNT = fixture.table("stress", "HUNT")


# What a report says a run took, and the same with the figures masked.
TOOK = re.compile(r"wall (\d+\.\d{3}) s, CPU (\d+\.\d{3}) s, peak (\d+\.\d) MiB; "
                  r"the filter: CPU (\d+\.\d{3}) s")
MASK = "wall W s, CPU C s, peak P MiB; the filter: CPU F s"


def masked(report):
    """A report as bytes with what its runs took masked: the one part that
    varies from run to run."""
    return TOOK.sub(MASK, report.decode("latin-1")).encode("latin-1")


def fail(what):
    sys.exit(f"stress {PART} {PROG}: {what}")


def run(args, **kw):
    return subprocess.run([BINARY, *args], capture_output=True, timeout=300, **kw)


def answers(text):
    """The filter's answers to text, or None where it is not an input."""
    want = subprocess.run([BINARY, "-j1"], input=text, capture_output=True, timeout=60)
    return want.stdout if want.returncode == 0 else None


def fails(text, wrong=None):
    """wrong (WRONG) answers text otherwise than the filter (or crashes)."""
    want = answers(text)
    if want is None:
        return False  # not an input at all
    got = subprocess.run([wrong or WRONG], input=text, capture_output=True, timeout=60)
    return got.returncode != 0 or got.stdout != want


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
    """Every input one case or one line shorter or one number lower than
    text."""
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


def one_minimal(text, wrong=None):
    if not fails(text, wrong):
        fail(f"the saved case does not fail:\n{text!r}")
    for what, smaller in neighbours(text):
        if fails(smaller, wrong):
            fail(f"not 1-minimal: {what} still fails:\n{smaller!r}\nfrom\n{text!r}")


def hunt(jobs, extra=(), wrong=None):
    return run([f"--stress={wrong or WRONG}", f"-j{jobs}", *HUNT.get(PROG, ()), *extra])


def left(marker):
    """The pids of the processes whose command line holds marker (a zombie
    has none: it is gone but for its parent's wait)."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == os.getpid():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    pids.append(int(d))
        except OSError:
            pass
    return pids


def none_left(marker, what):
    """Nothing with marker runs once the filter has ended; what is left is
    killed (these are the test's own) and said."""
    pids = left(marker)
    if pids:
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        fail(f"{what}: processes left running: {pids}")


def files_in(folder):
    return sorted(os.listdir(folder))


# A marker in the command lines of what a test starts: "sleep 100.N" is
# found in /proc and, unlike a comment, kept by every shell.
SERIAL = [0]


def marker():
    SERIAL[0] += 1
    return f"100.{os.getpid()}{SERIAL[0]:03d}"


# Two faults told apart by the input's size: a third of the inputs get
# exit status 3, a third SIGSEGV, the rest the filter's answers.
MIXED = ('f=$(mktemp); cat >"$f"; case $(($(wc -c <"$f") % 3)) in '
         '0) rm -f "$f"; exit 3;; 1) rm -f "$f"; kill -SEGV $$;; esac; '
         f'{BINARY} -j1 <"$f"; rm -f "$f"')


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
    if not re.search(r"shrunk: +from \d+ lines to \d+ in \d+ runs\n", report):
        fail(f"no shrinking line:\n{report}")
    if f"saved:    {saved}" not in report:
        fail(f"the case not said saved:\n{report}")
    eight = hunt(8, [f"--save-case={saved}"])
    if masked(eight.stdout) != masked(one.stdout) or eight.returncode != 1:
        fail(f"-j8 reports otherwise than -j1:\n{eight.stdout.decode()}\n{report}")
    text = open(saved, "rb").read()
    one_minimal(text)
    print(f"{PROG}: found and shrunk at -j1 in {took:.2f} s; {len(text.splitlines())} lines")


def test_bad_commands():
    mark = marker()
    table = [
        ("kill -SEGV $$", 1, "killed by SIGSEGV"),
        ("exit 3", 1, "exit status 3"),
        (f"sleep {mark} & while :; do :; done", 1, "over the time limit of 0.5 s"),
        ("yes", 1, "more than 16 times the answers' bytes"),
    ]
    for command, status, want in table:
        for jobs in (1, 4):
            r = run([f"--stress={command}", f"-j{jobs}", "--time-limit=0.5", "--runs=20"])
            if r.returncode != status or want not in r.stdout.decode():
                fail(f"{command!r} -j{jobs}: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
            if "  case:\n" not in r.stdout.decode():
                fail(f"{command!r}: no case shown: {r.stdout!r}")
    none_left(mark, "a looping command")
    r = run(["--stress=no-such-command-here", "--runs=5"])
    err = r.stderr.decode()
    if r.returncode != 2 or r.stdout or err.count("\n") != 1 or \
            not err.startswith(f"{PROG}: --stress: cannot run 'no-such-command-here'"):
        fail(f"a missing command: status {r.returncode}: {r.stdout!r} {err!r}")
    with open("/dev/full", "wb") as full:
        r = subprocess.run([BINARY, f"--stress={WRONG}", *HUNT.get(PROG, ())], stdout=full,
                           stderr=subprocess.PIPE, timeout=300)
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
    kept = open(m.group(1)[:-3] + ".out", "rb").read()
    if run([], input=case).stdout != kept:
        fail("--keep: the kept answers are not the filter's")
    again = hunt(2, [f"--keep={folder}"])
    if again.returncode != 1 or f"({m.group(1)})" not in again.stdout.decode():
        fail(f"--keep: the kept case not replayed first: {again.stdout!r}")
    if len(os.listdir(folder)) != 2:
        fail(f"--keep: the same case kept twice: {os.listdir(folder)}")


def test_interrupt():
    mark = marker()
    p = subprocess.Popen([BINARY, f"--stress=sleep 0.05; {BINARY}; : {mark}", "-j4",
                          "--runs=100000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.0)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    if p.returncode != 128 + signal.SIGINT or not out.decode().endswith(", stopped\n") or err:
        fail(f"SIGINT: status {p.returncode}: {out!r} {err!r}")
    none_left(mark, "SIGINT")


def status_seen(command, *args):
    """What a hunt writes on a terminal for standard error, and its status."""
    import pty
    main, other = pty.openpty()
    r = subprocess.run([BINARY, f"--stress={command}", *args],
                       stdout=subprocess.PIPE, stderr=other, timeout=120)
    os.close(other)
    return r.returncode, read_all(main)


def test_progress():
    """On a terminal, a status line on standard error, updated in place,
    counting rounds from 1 as the report does, with the rounds a second,
    the round's profile and size, and the verdicts so far."""
    profiles = [l.split("\t")[1] for l in run(["--list-profiles"]).stdout.decode().splitlines()
                if l.startswith("profile\t")]
    line = re.compile(rb"\r" + PROG.encode() + rb" --stress: round (\d+), \d+/s, \d+\.\d s, "
                      rb"(\w+) at (\d+)%; (\d+) passed(, \d+ crashed)?\x1b\[K")
    status, seen = status_seen(f"sleep 0.1; {BINARY}", "--runs=30", "-j2")
    shown = line.findall(seen)
    if status != 0 or not shown:
        fail(f"no status line on a terminal: {seen[:300]!r}")
    if b"round 0," in seen:
        fail(f"the status line counts rounds from 0: {seen[:300]!r}")
    for rnd, profile, size, passed, _ in shown:
        if profile.decode() not in profiles or not 1 <= int(size) <= 100 or \
                int(passed) >= int(rnd):
            fail(f"the status line's profile, size or count: {seen[:300]!r}")
    # The failures of a kind passed over are counted as they come.
    status, seen = status_seen(f"sleep 0.1; {MIXED}", "--runs=30", "-j2", "--failures=3",
                               *HUNT.get(PROG, ("--generate=small",)))
    if status != 1 or not any(c for *_, c in line.findall(seen)):
        fail(f"no failures counted on the status line: {seen[-600:]!r}")


def read_all(fd):
    seen = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(fd)
    return seen


# The report's --check part: from the line that names the difference to
# the line before the saved or drawn one.
def check_part(report):
    lines = report.splitlines(keepends=True)
    start = next(i for i, l in enumerate(lines) if l.startswith(f"{PROG}: ") and "--stress" not in l)
    end = next((i for i in range(start + 1, len(lines))
                if lines[i].startswith(("  saved:", "  drawn:", "  case:", "  kept:"))), len(lines))
    return "".join(lines[start:end])


def sh(command, text, timeout=60):
    return subprocess.run(["/bin/sh", "-c", command], input=text, capture_output=True,
                          timeout=timeout)


def test_replay(tmp):
    """The saved case is the whole shrunk input: the failure comes back on
    it, and a wrong answer's report is --check's on that file."""
    saved = os.path.join(tmp, "case.in")
    third = f"{BINARY} -j1 | sed '3s/^/x/'"  # wrong from its third line on
    table = [
        ("wrong", WRONG, HUNT.get(PROG, ())),
        ("wrong", third, ()),
        ("status", f"{BINARY} -j1 >/dev/null; exit 3", ()),
        ("signal", "kill -SEGV $$", ()),
        ("limit", "cat >/dev/null; sleep 2", ("--time-limit=0.2",)),
        ("flood", "cat >/dev/null; yes | head -c 100000", ()),
    ]
    for kind, command, extra in table:
        r = run([f"--stress={command}", "-j3", f"--save-case={saved}", *extra])
        report = r.stdout.decode()
        if r.returncode != 1 or f"  saved:    {saved}\n" not in report:
            fail(f"{kind} {command!r}: status {r.returncode}: {report!r} {r.stderr!r}")
        text = open(saved, "rb").read()
        if kind == "wrong":
            mine = os.path.join(tmp, "mine.out")
            with open(mine, "wb") as f:
                f.write(sh(command, text).stdout)
            c = run([f"--check={mine}", saved])
            want = check_part(report).replace("ANSWERS:  found:", f"ANSWERS:  {mine}:")
            if c.returncode != 1 or c.stdout.decode() != want:
                fail(f"{kind} {command!r}: --check on the saved case gives {c.returncode}:\n"
                     f"{c.stdout.decode()}\nwhere the report said:\n{want}")
        elif kind == "status":
            if sh(command, text).returncode != 3 or "exit status 3" not in report:
                fail(f"{kind}: the saved case does not exit 3 again: {report}")
        elif kind == "signal":
            if sh(command, text).returncode != -signal.SIGSEGV or "killed by SIGSEGV" not in report:
                fail(f"{kind}: the saved case is not killed again: {report}")
        elif kind == "limit":
            t0 = time.monotonic()
            sh(command, text)
            if time.monotonic() - t0 < 0.2 or "over the time limit of 0.2 s" not in report:
                fail(f"{kind}: the saved case does not run over the limit again: {report}")
        elif kind == "flood":
            if len(sh(command, text).stdout) <= 16 * len(answers(text)) + 4096 or \
                    "more than 16 times the answers' bytes" not in report:
                fail(f"{kind}: the saved case does not flood again: {report}")
        # Where nothing is saved, the same case is shown whole.
        r = run([f"--stress={command}", "-j3", *extra])
        if kind != "limit" and shown_case(r.stdout) != text:  # a limit's is timed
            fail(f"{kind}: the case shown is not the case saved:\n{r.stdout!r}\n{text!r}")
        if kind == "wrong" and "  input:    case:" not in r.stdout.decode("latin-1"):
            fail(f"{kind}: the shown case's lines not named as the case's:\n{r.stdout!r}")


def shown_case(report):
    """The case a report shows, as its bytes."""
    shown = report.decode("latin-1").split("  case:\n", 1)
    if len(shown) != 2:
        fail(f"no case shown:\n{report!r}")
    lines = shown[1].split("\n")[:-1]
    if any(not l.startswith("    ") for l in lines):
        fail(f"the case shown is not one:\n{shown[1]!r}")
    return "".join(l[4:] + "\n" for l in lines).encode("latin-1")


def test_hostile(tmp):
    """Hostile commands: the verdict, nothing left running, no file left
    behind but those asked for."""
    folder = os.path.join(tmp, "hostile")
    os.mkdir(folder)
    plain = os.path.join(folder, "plain")
    with open(plain, "w") as f:  # a script without #!: the shell runs it
        f.write(f"exec {BINARY} -j1\n")
    os.chmod(plain, 0o755)
    ok = f"{PROG}: --stress: no failure in 12 rounds (seeds 1 to 12)\n"
    m = [marker() for _ in range(8)]
    table = [
        # (command, options, status, standard output holds, marker)
        (f"setsid sleep {m[0]} & exec {BINARY} -j1", ("--time-limit=5",), 0, ok, m[0]),
        (f"( ( sleep {m[1]} & ) & ); exec {BINARY} -j1", ("--time-limit=5",), 0, ok, m[1]),
        (f"setsid sh -c 'sleep {m[2]} & sleep {m[2]}' & exec {BINARY} -j1",
         ("--time-limit=5",), 0, ok, m[2]),
        (f"sleep {m[3]} >/dev/null 2>&1 & exec {BINARY} -j1", ("--time-limit=5",), 0, ok, m[3]),
        (f"setsid sleep {m[4]} & exit 3", (), 1, "exit status 3", m[4]),
        (f"trap '' TERM HUP INT; sleep {m[5]}", ("--time-limit=0.3",), 1,
         "over the time limit of 0.3 s", m[5]),
        (f"sleep {m[6]} & kill -STOP $$", ("--time-limit=0.3",), 1,
         "over the time limit of 0.3 s", m[6]),
        (plain, (), 0, ok, None),
        (f"./plain", (), 0, ok, None),
    ]
    for command, extra, status, want, mark in table:
        before = files_in(folder)
        r = subprocess.run([BINARY, f"--stress={command}", "-j3", "--runs=12", *extra],
                           capture_output=True, timeout=300, cwd=folder)
        out = r.stdout.decode()
        if r.returncode != status or want not in out or r.stderr:
            fail(f"{command!r}: status {r.returncode}: {out!r} {r.stderr!r}")
        if mark:
            none_left(mark, repr(command))
        if files_in(folder) != before:
            fail(f"{command!r}: files left: {files_in(folder)} where there were {before}")
    # The shell's own refusals are trouble before the hunt: its line, no run.
    for command in (")", "echo 'unended", "if then fi"):
        r = run([f"--stress={command}", "--runs=5"])
        err = r.stderr.decode()
        if r.returncode != 2 or r.stdout or err.count("\n") != 1 or \
                not err.startswith(f"{PROG}: --stress: cannot run '{command}': ") or \
                not re.search(r"[Ss]yntax|unterminated|expecting|unexpected", err):
            fail(f"a shell syntax error {command!r}: status {r.returncode}: {r.stdout!r} {err!r}")


def test_minimal(tmp):
    """TWO has two independent faults: from each seed, the case found is
    1-minimal, dropping any case, line or number step makes it pass."""
    for seed in range(1, 9):
        r = hunt(4, [f"--seed={seed}"], wrong=TWO)
        if r.returncode != 1:
            fail(f"seed {seed}: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
        one_minimal(shown_case(r.stdout), TWO)


SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def test_signals(tmp):
    """Each signal while hunting, while a command runs, while shrinking:
    the hunt ends within a second, status 128 + N, the report so far."""
    # A kept case of many cases and a solution slow on every one: long to
    # shrink.
    keep = os.path.join(tmp, "signals")
    os.mkdir(keep)
    with open(os.path.join(keep, "many.in"), "wb") as f:
        f.write(run(["--generate=small", "--cases=60"]).stdout)
    os.mkfifo(os.path.join(keep, "a-fifo.in"))
    slow_wrong = f"sleep 0.3; {BINARY} -j1 | sed 1s/^/x/"
    for sig in SIGNALS:
        mark = marker()
        phases = [
            ("hunting", [f"--stress=sleep 0.05; {BINARY} -j1; : {mark}", "-j4",
                         "--runs=100000"], 1.0, r", stopped\n$"),
            ("running", [f"--stress=sleep {mark}", "--time-limit=1000", "-j2"], 0.5,
             r"no failure in 0 rounds, stopped\n$"),
            ("shrinking", [f"--stress={slow_wrong}; : {mark}", "-j2", f"--keep={keep}"], 1.5,
             r"stopped[\s\S]*  case:\n"),
        ]
        for phase, args, wait, want in phases:
            p = subprocess.Popen([BINARY, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(wait)
            t0 = time.monotonic()
            p.send_signal(sig)
            out, err = p.communicate(timeout=60)
            took = time.monotonic() - t0
            name = signal.Signals(sig).name
            if took > SLACK:
                fail(f"{name} while {phase}: ended {took:.2f} s after it")
            err = err.replace(f"{PROG}: --keep: {keep}/a-fifo.in: not a regular file; "
                              "passed over\n".encode(), b"")
            if p.returncode != 128 + sig or not re.search(want, out.decode()) or err:
                fail(f"{name} while {phase}: status {p.returncode}: {out!r} {err!r}")
            none_left(mark, f"{name} while {phase}")


def status_lines(seen):
    return [l.decode("latin-1") for l in re.split(rb"\r|\033\[K", seen) if l.strip()]


def test_limits(tmp):
    saved = os.path.join(tmp, "case.in")
    # Over the limit only above 30 lines: every failing candidate costs the
    # limit, so each pass is held to a few limits.
    slow = (f"f=$(mktemp) && cat >$f && if [ $(wc -l <$f) -gt 30 ]; then sleep 2; fi; "
            f"{BINARY} -j1 <$f; rm -f $f")
    import pty
    main, other = pty.openpty()
    t0 = time.monotonic()
    r = subprocess.run([BINARY, f"--stress={slow}", "--time-limit=0.25", "-j4",
                        f"--save-case={saved}", "--shrink-time=20"],
                       stdout=subprocess.PIPE, stderr=other, timeout=300)
    took = time.monotonic() - t0
    os.close(other)
    shown = status_lines(read_all(main))
    report = r.stdout.decode()
    if r.returncode != 1 or "over the time limit of 0.25 s" not in report:
        fail(f"a slow solution: status {r.returncode}: {report!r}")
    if took > 25:
        fail(f"a time-limit failure shrunk in {took:.1f} s:\n{report}")
    n = open(saved, "rb").read().count(b"\n")
    if n <= 30:
        fail(f"the saved case of {n} lines cannot fail:\n{report}")
    lines = [int(m.group(1)) for l in shown
             for m in [re.search(r"shrinking, \d+ runs, (\d+) lines", l)] if m]
    if not lines or any(b > a for a, b in zip(lines, lines[1:])):
        fail(f"the shrinking's status line does not only fall: {lines}")
    # --shrink-time: a long shrinking stopped, and said so.
    t0 = time.monotonic()
    r = hunt(2, ["--shrink-time=0.5"], wrong=f"sleep 0.2; {WRONG}")
    took = time.monotonic() - t0
    if r.returncode != 1 or ", stopped after 0.5 s\n" not in r.stdout.decode() or took > 30:
        fail(f"--shrink-time=0.5: status {r.returncode} after {took:.1f} s: {r.stdout!r}")
    # Limits said to as many digits as they have; any limit above 0 taken.
    for limit, said in (("0.001", "0.001 s"), ("1e-9", "1e-09 s"), ("0.125", "0.125 s")):
        r = run(["--stress=sleep 3", f"--time-limit={limit}", "--runs=1"])
        if r.returncode != 1 or f"over the time limit of {said}: its wall time passed twice " \
                                f"that (round 1: " not in r.stdout.decode():
            fail(f"--time-limit={limit}: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
    for limit in ("0", "-1", "1e5", "inf", "nan", "0x1p-3", "1e", ""):
        r = run(["--stress=cat", f"--time-limit={limit}"])
        if r.returncode != 2 or r.stdout or r.stderr.decode() != \
                f"{PROG}: --time-limit '{limit}' is not a number of seconds above 0 " \
                f"and at most 86400; try '{PROG} --help'\n":
            fail(f"--time-limit={limit}: status {r.returncode}: {r.stderr!r}")
    # A failure that does not come back: said, and the case as it failed.
    flag = os.path.join(tmp, "once")
    r = run([f"--stress=if [ -e {flag} ]; then exec {BINARY} -j1; fi; : >{flag}; exit 3",
             "--runs=20"])
    if r.returncode != 1 or "  shrunk:   no: run again, it passed, so the failure is shown as " \
                            "found\n" not in r.stdout.decode() or "  case:\n" not in r.stdout.decode():
        fail(f"a failure once: status {r.returncode}: {r.stdout!r}")
    # No output at all, and output after the last answer: saved and drawn.
    r = run(["--stress=cat >/dev/null", "--runs=5"])
    if r.returncode != 1 or f"{PROG}: ANSWERS is empty; case 1 is missing\n" not in r.stdout.decode():
        fail(f"no output: status {r.returncode}: {r.stdout!r}")
    svg = os.path.join(tmp, "case.svg")
    r = run([f"--stress={BINARY} -j1; echo extra", "--runs=5", f"--save-case={saved}",
             f"--draw={svg}"])
    out = r.stdout.decode()
    if r.returncode != 1 or "ANSWERS goes on after the last answer" not in out or \
            f"  drawn:    {svg}\n" not in out or f"  saved:    {saved}\n" not in out:
        fail(f"output after the last answer: status {r.returncode}: {out!r}")
    ET.parse(svg)
    if answers(open(saved, "rb").read()) is None:
        fail(f"output after the last answer: the saved case is no input: {out!r}")
    # In --keep's folder only regular files are read: a FIFO, a device and
    # a folder are passed over, each in a line, and left as they were.
    keep = os.path.join(tmp, "odd")
    os.mkdir(keep)
    os.mkfifo(os.path.join(keep, "a.in"))
    os.symlink("/dev/zero", os.path.join(keep, "b.in"))
    os.mkdir(os.path.join(keep, "c.in"))
    r = run([f"--stress={BINARY}", f"--keep={keep}", "--runs=5"])
    want = "".join(f"{PROG}: --keep: {keep}/{n}.in: not a regular file; passed over\n"
                   for n in "abc")
    if r.returncode != 0 or r.stderr.decode() != want:
        fail(f"odd files in --keep: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
    if not stat.S_ISFIFO(os.stat(os.path.join(keep, "a.in")).st_mode):
        fail("the FIFO in --keep was not left as it was")


# The rounds' inputs in flight at most (hunt.h: kRoundsFlight).
ROUNDS_FLIGHT = 64 << 20


def inputs_held(pid):
    """The bytes of the hunt's input files (memfds) that pid holds now,
    each file once however many descriptors it has open."""
    held = {}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return 0
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("/memfd:stress-input"):
                st = os.stat(f"/proc/{pid}/fd/{fd}")
                held[st.st_ino] = st.st_size
        except OSError:
            pass
    return sum(held.values())


def test_flight():
    """Rounds of the largest case, eight at once: their inputs in flight,
    looked at every few ms, stay within the bound and one round more (a
    round runs alone whatever its size); the rounds all judged."""
    rounds = 40  # the last 16 at full size
    one = len(run(["--generate=max", "--seed=40"]).stdout)
    p = subprocess.Popen([BINARY, f"--stress={BINARY} -j1", "--generate=max", "-j8",
                          f"--runs={rounds}"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    most = 0
    while p.poll() is None:
        most = max(most, inputs_held(p.pid))
        time.sleep(0.003)
    out, err = p.communicate()
    if p.returncode != 0 or out.decode() != \
            f"{PROG}: --stress: no failure in {rounds} rounds (seeds 1 to {rounds})\n":
        fail(f"rounds of max: status {p.returncode}: {out!r} {err!r}")
    if most > ROUNDS_FLIGHT + one:
        fail(f"{most >> 20} MiB of inputs in flight, where the bound is "
             f"{ROUNDS_FLIGHT >> 20} MiB and a round {one >> 20} MiB")
    if most < one:
        fail(f"the inputs in flight never held a whole round ({most} bytes, a round {one}):"
             " the test looks at the wrong files")
    print(f"{PROG}: rounds of {one / 1e6:.1f} MB at -j8: at most {most / 1e6:.1f} MB in flight")


def test_memory(tmp):
    """A failure of several MB (the largest case, wrong only above 2 MB)
    shrinks within three times its size and a fixed part, whatever the
    jobs."""
    test_flight()
    keep = os.path.join(tmp, "big")
    os.mkdir(keep)
    big = os.path.join(keep, "big.in")
    with open(big, "wb") as f:
        subprocess.run([BINARY, "--generate=max", "--cables=40000", "--requests=400000"],
                       stdout=f, check=True)
    size = os.path.getsize(big)
    wrong = (f"f=$(mktemp) && cat >$f && if [ $(wc -c <$f) -gt 2000000 ]; then "
             f"{BINARY} -j1 $f | sed '1s/^/x/'; else {BINARY} -j1 $f; fi; rm -f $f")
    for jobs in (1, 4):
        # Its own peak and its children's: wait4's usage of the one run.
        out_path, err_path = os.path.join(tmp, "out"), os.path.join(tmp, "err")
        with open(out_path, "wb") as o, open(err_path, "wb") as e:
            pid = os.posix_spawn(BINARY, [BINARY, f"--stress={wrong}", f"-j{jobs}",
                                          f"--keep={keep}", "--shrink-time=3",
                                          f"--save-case={os.path.join(tmp, 'c.in')}"],
                                 os.environ, file_actions=[
                                     (os.POSIX_SPAWN_DUP2, o.fileno(), 1),
                                     (os.POSIX_SPAWN_DUP2, e.fileno(), 2)])
        _, st, usage = os.wait4(pid, 0)
        peak = usage.ru_maxrss * 1024
        out, err = open(out_path, "rb").read(), open(err_path, "rb").read()
        if os.waitstatus_to_exitcode(st) != 1 or b"stopped after 3 s" not in out:
            fail(f"-j{jobs}: status {st}: {out[:500]!r} {err!r}")
        if peak > 3 * size + (40 << 20):
            fail(f"-j{jobs}: {peak >> 20} MB at the peak for a failure of {size >> 20} MB")
        print(f"{PROG}: a failure of {size / 1e6:.1f} MB shrunk at -j{jobs} "
              f"within {peak / 1e6:.1f} MB")


def took(report):
    """The report's verdict line (measures masked), and its measures:
    wall and CPU seconds, peak MiB, the filter's seconds."""
    lines = report.splitlines()
    m = [TOOK.search(l) for l in lines if l.startswith("  took:     ")]
    if len(m) != 1 or not m[0]:
        fail(f"no measures in the report:\n{report}")
    head = lines[0]
    return head, tuple(float(g) for g in m[0].groups())


def test_verdicts(tmp):
    """Solutions under the limits: the verdict each report gives, the same
    at one job and at four, and measures that agree with it."""
    answer = ANSWER or f"{BINARY} -j1"
    mib = 1 << 20
    # (command, options, verdict, a check of (wall, cpu, peak, filter))
    table = [
        # A correct solution that sleeps: the wall clock's bound, twice the
        # limit, fires; its processor time stays low.
        (f"sleep 0.7; {answer}", ("--time-limit=0.2",),
         "over the time limit of 0.2 s: its wall time passed twice that",
         lambda w, c, p, f: w >= 0.4 and c < 0.2),
        # One that computes in four processes: their processor time,
        # summed, passes the limit long before the wall clock's bound,
        # unless eight times as many run as there are processors (so one
        # round at a time, at one job and at two).
        ("for i in 1 2 3 4; do (while :; do :; done) & done; wait",
         ("--time-limit=0.3", "--runs=1", "--jobs-here=1,2"),
         "over the time limit of 0.3 s of processor time",
         lambda w, c, p, f: 0.3 <= c < 0.6 and w < 0.6),
        # A gigabyte under 256 MiB: refused under the data limit, then held
        # (without it) until the watch sees 256 MiB.
        (f"{HOG} 1024 1 0 touch {answer}", ("--memory-limit=256",),
         "over the memory limit of 256 MiB",
         lambda w, c, p, f: 256 <= p < 400),
        # 300 MiB written: over the limit, still within the data limit.
        (f"{HOG} 300 1 0 touch {answer}", ("--memory-limit=256",),
         "over the memory limit of 256 MiB",
         lambda w, c, p, f: 256 <= p < 400),
        # Four processes of 100 MiB each: no one over the limit, together
        # over it while they hold it.
        (f"{HOG} 400 4 400 touch {answer}", ("--memory-limit=256",),
         "over the memory limit of 256 MiB",
         lambda w, c, p, f: 256 <= p < 500),
        # A gigabyte asked for and never used: refused under the limit,
        # taken without it, the answers right: the refusal is the fault.
        (f"{HOG} 1024 1 0 ask {answer}", ("--memory-limit=256",),
         "over the memory limit of 256 MiB: an allocation refused under it",
         lambda w, c, p, f: p < 256),
        # A crash that comes back without the data limit is the crash.
        ("kill -SEGV $$", ("--memory-limit=256",), "killed by SIGSEGV",
         lambda w, c, p, f: p < 256),
    ]
    for command, extra, verdict, sound in table:
        heads = set()
        counts = [a for a in extra if a.startswith("--jobs-here=")]
        extra = [a for a in extra if a not in counts]
        for jobs in counts[0].split("=")[1].split(",") if counts else (1, 4):
            r = run([f"--stress={command}", f"-j{jobs}", "--runs=4", "--shrink-time=1", *extra])
            report = r.stdout.decode()
            if r.returncode != 1 or r.stderr:
                fail(f"{command!r} -j{jobs}: status {r.returncode}: {report!r} {r.stderr!r}")
            head, figures = took(report)
            if not head.startswith(f"{PROG}: --stress: {verdict} (round "):
                fail(f"{command!r} -j{jobs}: the verdict is not {verdict!r}:\n{report}")
            if not sound(*figures):
                fail(f"{command!r} -j{jobs}: {verdict!r} after a run that took {figures}:\n{report}")
            heads.add(head)
        if len(heads) != 1:
            fail(f"{command!r}: the verdict lines differ with the jobs: {heads}")
    # Within the limits: no failure, and a run measured as it is.
    r = run([f"--stress={HOG} 100 1 0 touch {answer}", "--memory-limit=256", "--runs=8"])
    if r.returncode != 0 or r.stdout.decode() != \
            f"{PROG}: --stress: no failure in 8 rounds (seeds 1 to 8)\n":
        fail(f"100 MiB under 256: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
    for limit in ("0", "1048577", "1.5", "-1", ""):
        r = run(["--stress=cat", f"--memory-limit={limit}"])
        if r.returncode != 2 or r.stdout or r.stderr.decode() != \
                f"{PROG}: --memory-limit '{limit}' is not a whole number of MiB from 1 to " \
                f"1048576; try '{PROG} --help'\n":
            fail(f"--memory-limit={limit}: status {r.returncode}: {r.stderr!r}")


def verdict_of(command, text):
    """What the test itself makes of command's run on text: its verdict as
    a table line says it."""
    want = answers(text)
    got = sh(command, text)
    if got.returncode < 0:
        return f"killed by {signal.Signals(-got.returncode).name}"
    if got.returncode != 0:
        return f"exit status {got.returncode}"
    return "passed" if got.stdout == want else "a wrong answer"


def test_given(tmp):
    """A given test set: each FILE's line as the test judges it, the
    summary, the first failure shrunk, the statuses, the guard."""
    folder = os.path.join(tmp, "set")
    os.mkdir(folder)
    gen = HUNT.get(PROG, ("--generate=small",))
    files = []
    for seed in range(1, 13):
        path = os.path.join(folder, f"{seed:02d}.in")
        with open(path, "wb") as f:
            f.write(run([*gen, f"--seed={seed}"]).stdout)
        files.append(path)
    bad_text, bad_said = fixture.table("faults", "BAD")[PROG]
    bad = os.path.join(folder, "bad.in")
    with open(bad, "wb") as f:
        f.write(bad_text)
    missing = os.path.join(folder, "missing.in")
    piped = run([*gen, "--seed=99"]).stdout
    given = files[:6] + [bad, missing, "-"] + files[6:]
    texts = {f: open(f, "rb").read() for f in files}
    texts["-"] = piped
    saved = os.path.join(tmp, "case.in")
    for command, status in ((WRONG, 2), (f"{BINARY} -j1", 2), ("kill -SEGV $$", 2),
                            ("exit 3", 2)):
        want, kinds, first = [], {}, None
        for f in given:
            if f == bad:
                line = f"not judged: {bad_said.replace('-:', bad + ':', 1)}"
                kind = "not judged"
            elif f == missing:
                line, kind = "not judged: No such file or directory", "not judged"
            else:
                line = verdict_of(command, texts[f])
                kind = {"a wrong answer": "wrong answer"}.get(line, line)
                if line.startswith("exit status"):
                    kind = "with " + line
                if line != "passed":
                    line += f" ({MASK})"
                    first = first or f
                else:
                    line += f" ({MASK})"
            want.append(f"{f}: {line}\n")
            kinds[kind] = kinds.get(kind, 0) + 1
        counts = ", ".join(f"{n} {k}{'s' if k == 'wrong answer' and n > 1 else ''}"
                           for k, n in kinds.items())
        want.append(f"{PROG}: --stress: {len(given)} FILEs: {counts}\n")
        table = "".join(want)
        outs = set()
        for jobs in (1, 8):
            r = run([f"--stress={command}", f"-j{jobs}", f"--save-case={saved}", *given],
                    input=piped)
            out = masked(r.stdout).decode("latin-1")
            if r.returncode != status or r.stderr or not out.startswith(table):
                fail(f"{command!r} -j{jobs}: status {r.returncode}:\n{out}\n{r.stderr!r}\n"
                     f"where the table is:\n{table}")
            rest = out[len(table):]
            if first is None:
                if rest:
                    fail(f"{command!r}: a report where every FILE passed:\n{rest}")
            elif not rest.startswith(f"{PROG}: --stress: "):
                fail(f"{command!r} -j{jobs}: no report of {first}:\n{out}")
            elif f" ({first})\n" not in rest.splitlines(keepends=True)[0]:
                fail(f"{command!r} -j{jobs}: the report is not of {first}:\n{rest}")
            outs.add(out)
        if len(outs) != 1:
            fail(f"{command!r}: the reports differ with the jobs:\n" + "\n".join(outs))
        if command == WRONG:
            if first is None:
                fail("no FILE of the set shows WRONG's fault: the test shows nothing")
            one_minimal(open(saved, "rb").read())
    # The statuses: every FILE passes; one fails; a FILE is no input.
    for command, paths, status in ((f"{BINARY} -j1", files, 0), ("exit 3", files, 1),
                                   (f"{BINARY} -j1", files + [missing], 2)):
        r = run([f"--stress={command}", "-j3", *paths])
        if r.returncode != status:
            fail(f"{command!r} on {len(paths)} FILEs: status {r.returncode}, not {status}")
    # A command that cannot run: trouble, one line.
    r = run(["--stress=no-such-command-here", "-j3", *files])
    err = r.stderr.decode()
    if r.returncode != 2 or err.count("\n") != 1 or \
            not err.startswith(f"{PROG}: --stress: cannot run 'no-such-command-here'"):
        fail(f"a missing command on FILEs: status {r.returncode}: {err!r}")
    # The FILEs are inputs: no file written may replace one.
    before = open(files[3], "rb").read()
    for option in (f"--save-case={files[3]}", f"--draw={files[3]}"):
        r = run([f"--stress={WRONG}", option, *files])
        if r.returncode != 2 or r.stdout or open(files[3], "rb").read() != before or \
                f"the input '{files[3]}'" not in r.stderr.decode():
            fail(f"{option} over a FILE: status {r.returncode}: {r.stderr!r}")


GEN = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "stress",
                                   "gen.py"), PROG]


def test_generator(tmp):
    """The user's generator: a fault found and shrunk on its inputs; a
    generator's own faults said once, with the seed and the bad line."""
    gen = " ".join(GEN)
    reports = set()
    for jobs in (1, 8):
        r = run([f"--stress={WRONG}", f"--generator={gen}", f"-j{jobs}"])
        report = r.stdout.decode("latin-1")
        m = re.match(rf"{PROG}: --stress: a wrong answer \(round (\d+): "
                     rf"{re.escape(gen)} (\d+) ([\d.e-]+)\)\n", report)
        if r.returncode != 1 or r.stderr or not m:
            fail(f"--generator -j{jobs}: status {r.returncode}: {report!r} {r.stderr!r}")
        reports.add(masked(r.stdout))
    if len(reports) != 1:
        fail("--generator: the reports differ with the jobs:\n" +
             "\n".join(x.decode("latin-1") for x in reports))
    one_minimal(shown_case(r.stdout))
    # The round's command writes its input again, and that input fails.
    again = subprocess.run([*GEN, m.group(2), m.group(3)], capture_output=True, timeout=60)
    if not fails(again.stdout):
        fail(f"the round's input, written again by {gen} {m.group(2)} {m.group(3)}, passes")
    # A generator that goes wrong: one line, its round's command (the first
    # round's, whatever the jobs), status 2.
    good = fixture.table("faults", "GOOD")[PROG]
    bad_text, bad_said = fixture.table("faults", "BAD")[PROG]
    loose = good.replace(b"\n", b" \n", 1)  # a stray blank: --strict's alone
    files = {}
    for name, text in (("bad", bad_text), ("loose", loose)):
        files[name] = os.path.join(tmp, f"{name}.in")
        with open(files[name], "wb") as f:
            f.write(text)
    strict = subprocess.run([BINARY, "--strict"], input=loose, capture_output=True, timeout=60)
    if strict.returncode != 1:
        fail(f"the loose input is not refused by --strict: {strict.stderr!r}")
    at = f"1 {1 / 64:g}"
    table = [
        ("exit 3 #", f"exit 3 # {at}: exit status 3"),
        ("kill -SEGV $$ #", f"kill -SEGV $$ # {at}: killed by SIGSEGV"),
        ("echo oops >&2; exit 4 #", f"echo oops >&2; exit 4 # {at}: exit status 4: oops"),
        ("sleep 5 #", f"sleep 5 # {at}: over the time limit of 0.2 s"),
        (f"cat {files['bad']} #", f"cat {files['bad']} # {at}:" +
         bad_said.split(":", 1)[1]),
        (f"cat {files['loose']} #", f"cat {files['loose']} # {at}:" +
         strict.stderr.decode().split(":", 2)[2].rstrip("\n")),
    ]
    for command, said in table:
        for jobs in (1, 4):
            r = run([f"--stress={BINARY} -j1", f"--generator={command}", f"-j{jobs}",
                     "--time-limit=0.2"])
            err = r.stderr.decode()
            if r.returncode != 2 or r.stdout or err.count("\n") != 1 or \
                    not err.startswith(f"{PROG}: --generator: {said}"):
                fail(f"--generator={command!r} -j{jobs}: status {r.returncode}: {r.stdout!r} "
                     f"{err!r}, where it says {said!r}")
            if command.startswith("cat ") and not re.search(r", in line \d+: '.*'\n$", err):
                fail(f"--generator={command!r}: the bad line not shown: {err!r}")
    r = run([f"--stress={BINARY} -j1", "--generator=)"])
    if r.returncode != 2 or r.stdout or \
            not r.stderr.decode().startswith(f"{PROG}: --generator: cannot run ')': "):
        fail(f"a generator the shell cannot read: status {r.returncode}: {r.stderr!r}")
    for given, line in ((["--generate=small"], "--generate does not go with --generator"),
                        (["--cases=3"], "--cases does not go with --generator")):
        r = run([f"--stress={BINARY}", "--generator=true", *given])
        if r.returncode != 2 or r.stderr.decode() != \
                f"{PROG}: {line}; try '{PROG} --help'\n":
            fail(f"--generator with {given}: status {r.returncode}: {r.stderr!r}")


def reports_of(out):
    """A hunt's output cut into its reports, each from its head line; the
    closing count last."""
    parts = re.split(rf"(?m)^(?={PROG}: --stress: )", out.decode("latin-1"))
    return [p for p in parts if p]


def test_failures(tmp):
    """--failures=N: a report of each kind of failure, in the order of the
    rounds or FILEs whatever the jobs, and the count at the end."""
    mixed = MIXED
    kinds = {"exit status 3": 0, "killed by SIGSEGV": 1}

    def own_way(text):
        return ["exit status 3", "killed by SIGSEGV", "passed"][len(text) % 3]

    def check(out, asked, where):
        parts = reports_of(out)
        *reports, end = parts
        if len(reports) != min(asked, 2):
            fail(f"--failures={asked} {where}: {len(reports)} reports:\n{out.decode()}")
        seen = []
        for r in reports:
            head = r.split("\n", 1)[0]
            kind = next((k for k in kinds if f"--stress: {k} (" in head), None)
            if kind is None or kind in seen:
                fail(f"--failures={asked} {where}: a report not of a new kind: {head!r}")
            seen.append(kind)
            case = shown_case(r.split("  kept:", 1)[0].encode("latin-1"))
            if own_way(case) != kind or verdict_of(mixed, case) != kind:
                fail(f"--failures={asked} {where}: the case of {head!r} does not fail "
                     f"so:\n{case!r}")
        return reports, end

    small = HUNT.get(PROG, ("--generate=small",))
    outs = set()
    for jobs in (1, 8):
        r = run([f"--stress={mixed}", f"-j{jobs}", "--failures=2", "--runs=40", *small])
        if r.returncode != 1 or r.stderr:
            fail(f"--failures=2 -j{jobs}: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
        reports, end = check(r.stdout, 2, f"-j{jobs}")
        rounds = [int(re.search(r"\(round (\d+): ", x).group(1)) for x in reports]
        if rounds != sorted(rounds):
            fail(f"--failures=2 -j{jobs}: reports not in the order of rounds: {rounds}")
        # Every round up to the second failure was judged, and none after.
        n = rounds[-1]
        if not re.fullmatch(rf"{PROG}: --stress: 2 failures that differ in {n} rounds "
                            rf"\(seeds 1 to {n}\)(; \d+ more (were|failure was) of a kind "
                            rf"reported)?\n", end):
            fail(f"--failures=2 -j{jobs}: the closing line: {end!r}")
        outs.add(masked(r.stdout))
    if len(outs) != 1:
        fail("--failures=2: the reports differ with the jobs:\n" +
             "\n".join(x.decode("latin-1") for x in outs))
    # More asked than there are kinds: the hunt goes to its end.
    r = run([f"--stress={mixed}", "-j4", "--failures=3", "--runs=30", *small])
    reports, end = check(r.stdout, 3, "-j4")
    if r.returncode != 1 or not re.fullmatch(
            rf"{PROG}: --stress: 2 failures that differ, of 3 asked, in 30 rounds "
            rf"\(seeds 1 to 30\); \d+ more (were|failure was) of a kind reported\n", end):
        fail(f"--failures=3: status {r.returncode}: the closing line {end!r}")
    # --keep keeps each, and replays each first next time.
    folder = os.path.join(tmp, "kept")
    for time_ in (1, 2):
        r = run([f"--stress={mixed}", "-j4", "--failures=2", "--runs=40",
                 f"--keep={folder}", *small])
        reports, end = check(r.stdout, 2, f"--keep, time {time_}")
        kept = [re.search(r"  kept: +(\S+\.in)\n", x) for x in reports]
        if r.returncode != 1 or not all(kept) or len(files_in(folder)) != 4:
            fail(f"--keep, time {time_}: status {r.returncode}: {files_in(folder)}\n"
                 f"{r.stdout.decode()}")
        if time_ == 2 and any(f"({k.group(1)})\n" not in x for k, x in zip(kept, reports)):
            fail(f"--keep: the kept cases not replayed first:\n{r.stdout.decode()}")
    # A given test set: the first FILE of each kind, in the order given.
    files = []
    for seed in range(1, 10):
        path = os.path.join(tmp, f"{seed}.in")
        with open(path, "wb") as f:
            f.write(run([*small, f"--seed={seed}"]).stdout)
        files.append(path)
    ways = [own_way(open(f, "rb").read()) for f in files]
    firsts = sorted((files[ways.index(k)] for k in kinds if k in ways), key=files.index)
    failing = sum(w != "passed" for w in ways)
    outs = set()
    for jobs in (1, 8):
        r = run([f"--stress={mixed}", f"-j{jobs}", "--failures=3", *files])
        out = r.stdout.decode("latin-1")
        table = out.split(f"{PROG}: --stress: {len(files)} FILEs: ", 1)[1].split("\n", 1)[1]
        reports, end = check(table.encode("latin-1"), len(firsts) if len(firsts) < 2 else 3,
                             f"FILEs -j{jobs}")
        named = [re.search(r" \((\S+)\)\n", x).group(1) for x in reports]
        said = (f"{len(firsts)} failure" + ("s that differ" if len(firsts) > 1 else "") +
                f", of 3 asked, among {failing} failing FILEs")
        if r.returncode != 1 or named != firsts or not end.startswith(f"{PROG}: --stress: {said}"):
            fail(f"--failures=3 on FILEs -j{jobs}: status {r.returncode}, {named} where "
                 f"{firsts}:\n{out}")
        outs.add(masked(r.stdout))
    if len(outs) != 1 or len(firsts) != 2:
        fail(f"--failures on FILEs: {len(outs)} outputs, {len(firsts)} kinds in the set")
    for args, line in ((["--stress=true", "--failures=0"],
                        "--failures '0' is not a whole number from 1 on"),
                       (["--failures=2"], "--failures goes with --stress"),
                       (["--stress=true", "--failures=2", f"--save-case={tmp}/case"],
                        "--save-case does not go with --failures above 1"),
                       (["--stress=true", "--failures=3", f"--draw={tmp}/case.svg"],
                        "--draw does not go with --failures above 1")):
        r = run(args)
        if r.returncode != 2 or r.stdout or r.stderr.decode() != \
                f"{PROG}: {line}; try '{PROG} --help'\n":
            fail(f"{args}: status {r.returncode}: {r.stderr!r}")


PARTS = {
    "found": lambda tmp: (test_found_and_shrunk(tmp), test_bad_commands(), test_keep(tmp),
                          test_interrupt(), test_progress()),
    "replay": test_replay,
    "hostile": test_hostile,
    "minimal": test_minimal,
    "signals": test_signals,
    "limits": test_limits,
    "memory": test_memory,
    "verdicts": test_verdicts,
    "given": test_given,
    "generator": test_generator,
    "failures": test_failures,
}

with tempfile.TemporaryDirectory() as tmp:
    PARTS[PART](tmp)
print(f"stress {PART} {PROG}: ok")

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
difference again. --strict gives the same reports. A regulate case cut
short (by the end of the input, or by bad input) after the differing answer
gives the report of the whole case, then the fault, status 2, also where
the fault lies far past that answer. Every check runs with each number of
jobs given. Then, once: --save-case never replaces
an input or ANSWERS, and a write that fails leaves the old file; the report
of a check on an open pipe comes while the pipe stays open; and a large
case, kept in a temporary file, gives its report where $TMPDIR is missing.
"""
import os
import random
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile

import fixture

TERMINATOR = fixture.table("checking", "TERMINATOR")
BAD = fixture.table("checking", "BAD")
# What a report calls each answer of a case, where it tells them apart (an
# answer a line, the case ended by an empty one).
PART = fixture.table("checking", "PART")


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


def part_of(answers, case, pos, starts):
    """The part (an answer line) of the case that holds byte pos of the
    answers; None for the empty line that ends the case."""
    inside = pos - starts[case - 1]
    text = answers[case - 1]
    if text.count(b"\n", 0, inside) >= text.count(b"\n") - 1:
        return None  # the empty line after the case
    return text.count(b"\n", 0, inside) + 1


def cut_short(binary, jobs, tmp, bodies, case, bad, report, answers_name):
    """regulate: the input cut inside the differing case, after the request
    whose answer differs: the same report, then the fault, status 2."""
    request = int(re.search(r"request (\d+)", report.split("\n")[0]).group(1))
    lines = bodies[case - 1].split(b"\n")
    m, t = int(lines[0].split()[1]), int(lines[0].split()[3])
    before = b"".join(bodies[:case - 1])
    keep = b"\n".join(lines[:1 + m + request]) + b"\n"
    line = before.count(b"\n") + keep.count(b"\n")  # the last line kept
    path = os.path.join(tmp, "cut")
    want = re.sub(r"  saved: .*\n", "", report)
    want = re.sub(r"input:    \S+:", f"input:    {path}:", want)
    for tail, where, fault in ((b"", f"{line}:{len(lines[m + request]) + 1}",
                                "input ends inside a test case"),
                               (b"1 x 1\n1 1 1\n", f"{line + 1}:3",
                                "expected an integer (found 'x')")):
        if not tail and request == t:
            continue  # nothing is cut of it
        with open(path, "wb") as f:
            f.write(before + keep + tail)
        with open(answers_name, "wb") as f:
            f.write(bad)
        res = subprocess.run([binary, f"-j{jobs}", f"--check={answers_name}", path],
                             capture_output=True, timeout=120)
        os.unlink(answers_name)
        err = f"regulate: {path}:{where}: {fault}\n".encode()
        if (res.returncode, res.stdout.decode(), res.stderr) != (2, want, err):
            fail(f"regulate -j{jobs}: the case cut short at line {line} gives "
                 f"{res.returncode}\n{res.stdout.decode()}{res.stderr.decode()}\nnot\n"
                 f"{want}{err.decode()}")


def fault_far_on(binary, jobs, tmp):
    """regulate: a long case whose answers differ early and whose last
    request holds bad input: the case is still read to the fault, and the
    report of what was read comes before the fault, status 2, as with one
    job, though the answers differ long before the fault is reached."""
    path = os.path.join(tmp, "far")
    text = subprocess.run([binary, "--generate=max", "--seed=3", "--cases=1", "--cables=20000",
                           "--requests=300000"], capture_output=True, check=True).stdout
    right = subprocess.run([binary, "-j1"], input=text, capture_output=True,
                           check=True).stdout.split(b"\n")
    lines = text.split(b"\n")
    last = len(lines) - 3  # the case's last request, before the terminator
    lines[last] = b"39999999999996" + lines[last][lines[last].index(b" "):]
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))
    wrong = list(right)
    wrong[127] = b"Sold." if right[127] != b"Sold." else b"No such cable."
    name = os.path.join(tmp, "far-answers")
    with open(name, "wb") as f:
        f.write(b"\n".join(wrong))
    res = subprocess.run([binary, f"-j{jobs}", f"--check={name}", path], capture_output=True,
                         timeout=120)
    err = (f"regulate: {path}:{last + 1}:1: integer does not fit in 32 bits "
           f"(found '39999999999996')\n").encode()
    head = "regulate: the answers differ in case 1, request 128\n"
    if (res.returncode, res.stderr) != (2, err) or not res.stdout.decode().startswith(head):
        fail(f"regulate -j{jobs}: a fault far past the difference gives {res.returncode} "
             f"{res.stderr!r}\n{res.stdout.decode()}")
    if jobs == 1:
        return
    one = subprocess.run([binary, "-j1", f"--check={name}", path], capture_output=True,
                         timeout=120).stdout
    if res.stdout != one:
        fail(f"regulate -j{jobs}: a fault far past the difference: the report\n"
             f"{res.stdout.decode()}\nnot, as one job gives,\n{one.decode()}")


def saving(prog, binary, tmp):
    """--save-case replaces neither an input nor ANSWERS (names that reach
    them another way included), and a failed write leaves the old file."""
    path = os.path.join(tmp, "in")
    with open(path, "wb") as f:
        f.write(BAD[prog].split(b"\n")[0] + b"\n")
    cases_ = cases(binary, prog, 99, 2)
    with open(path, "wb") as f:
        f.write(b"".join(cases_) + TERMINATOR[prog])
    answers = os.path.join(tmp, "answers")
    with open(answers, "wb") as f:
        f.write(b"#\n")
    link = os.path.join(tmp, "link")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(path, link)
    before = {p: open(p, "rb").read() for p in (path, answers)}
    for target in (path, answers, link, os.path.join(tmp, ".", "in")):
        res = subprocess.run([binary, f"--check={answers}", f"--save-case={target}", path],
                             capture_output=True, timeout=60)
        if res.returncode != 2 or res.stdout or b"would replace" not in res.stderr:
            fail(f"{prog}: --save-case={target} gives {res.returncode} {res.stderr!r}")
    # The saved case cut short by a limit on file sizes: the old file stays,
    # with no temporary file beside it.
    saved = os.path.join(tmp, "saved")
    with open(saved, "wb") as f:
        f.write(b"old\n")

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8, 8))
    res = subprocess.run([binary, f"--check={answers}", f"--save-case={saved}", path],
                         capture_output=True, timeout=60, preexec_fn=small_files)
    if (res.returncode != 2 or b"File too large" not in res.stderr
            or open(saved, "rb").read() != b"old\n"
            or [f for f in os.listdir(tmp) if f.startswith(".saved")]):
        fail(f"{prog}: a failed save gives {res.returncode} {res.stderr!r}, "
             f"{open(saved, 'rb').read()!r}, {os.listdir(tmp)}")
    if {p: open(p, "rb").read() for p in (path, answers)} != before:
        fail(f"{prog}: an input or ANSWERS changed")
    # A folder that cannot take it is said before the run.
    res = subprocess.run([binary, f"--check={answers}", "--save-case=/nonexistent/case", path],
                         capture_output=True, timeout=60)
    if (res.returncode, res.stdout) != (2, b"") or b"No such file or directory" not in res.stderr:
        fail(f"{prog}: --save-case into a missing folder gives {res.returncode} {res.stderr!r}")


def open_pipe(prog, binary, plain, jobs, tmp):
    """The report of a case on a pipe that stays open comes at once."""
    bodies = cases(binary, prog, 5, 3)
    answers = subprocess.run([plain], input=b"".join(bodies) + TERMINATOR[prog],
                             capture_output=True, check=True).stdout
    name = os.path.join(tmp, "answers")
    with open(name, "wb") as f:
        f.write(b"#" + answers[1:])
    proc = subprocess.Popen([binary, f"-j{jobs}", f"--check={name}"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdin.write(bodies[0])
    proc.stdin.flush()
    ready, _, _ = select.select([proc.stdout], [], [], 20)
    if not ready:
        proc.kill()
        fail(f"{prog} -j{jobs}: no report while the input stays open")
    proc.stdin.close()
    out = proc.stdout.read().decode()
    proc.wait(timeout=20)
    if proc.returncode != 1 or "differ in case 1" not in out:
        fail(f"{prog} -j{jobs}: on an open pipe {proc.returncode}:\n{out}")


def large(prog, binary, tmp):
    """regulate: a case larger than what is kept in memory, where $TMPDIR
    does not exist (/tmp takes it), differing at its third request and at
    its last. At the third, the report is that of the same case with three
    requests; at the last, it names that request and its expected answer."""
    path = os.path.join(tmp, "large")
    with open(path, "wb") as f:
        subprocess.run([binary, "--generate=max", "--cases=1", "--requests=5500000"],
                       stdout=f, check=True)
    right = subprocess.run([binary, path], capture_output=True, check=True).stdout.split(b"\n")
    env = dict(os.environ, TMPDIR="/nonexistent/checking")
    name = os.path.join(tmp, "answers")
    for request in (3, len(right) - 3):
        wrong = list(right)
        wrong[request - 1] = b"Sold." if right[request - 1] != b"Sold." else b"No such cable."
        with open(name, "wb") as f:
            f.write(b"\n".join(wrong))
        res = subprocess.run([binary, f"--check={name}", path], capture_output=True,
                             timeout=600, env=env)
        out = res.stdout.decode()
        if request == 3:
            with open(path, "rb") as f:
                head = f.readline().split()
                m = int(head[1])
                body = b"".join(f.readline() for _ in range(m + 3))
            small = os.path.join(tmp, "small")
            with open(small, "wb") as f:
                f.write(b" ".join(head[:3] + [b"3"]) + b"\n" + body + TERMINATOR[prog])
            with open(name, "wb") as f:
                f.write(b"\n".join(wrong[:3] + [b"", b""]))
            want = subprocess.run([binary, f"--check={name}", small], capture_output=True,
                                  timeout=60).stdout.decode().replace(small, path)
        else:
            want = (f"regulate: the answers differ in case 1, request {request}\n"
                    f"  input:    {path}:{len(right) - 3 + m + 1}\n"
                    f"  ANSWERS:  {name}:{request}\n"
                    f"  expected: {right[request - 1].decode()}\n"
                    f"  found:    {wrong[request - 1].decode()}\n")
        if res.returncode != 1 or res.stderr or not out.startswith(want):
            fail(f"regulate: the large case at request {request}: {res.returncode} "
                 f"{res.stderr!r}\n{out}\nnot\n{want}")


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
                        if (f"ends after case {case - 1}; case {case} is missing" not in head
                                and f"ends inside case {case}" not in head):
                            fail(f"{prog} seed {seed} {name}: want case {case}:\n{out}")
                    elif f"case {case}" not in head:
                        fail(f"{prog} seed {seed} {name} -j{n}: want case {case}:\n{out}")
                    if prog in PART and name in ("changed", "blank"):
                        r = part_of(answers, case, pos, starts)
                        want_r = f"{PART[prog]} {r}" if r else "the empty line"
                        if want_r not in head:
                            fail(f"{prog} seed {seed} {name}: want {want_r}:\n{out}")
                    if name == "blank" and "only in white space" not in out:
                        fail(f"{prog} seed {seed} blank: not said to be white space:\n{out}")
                    strict = check(binary, n, bad, [path], ["--strict"])
                    if strict[:3] != (status, re.sub(r"  saved: .*\n", "", out).replace(
                            answers_name, strict[3]), err):
                        fail(f"{prog} seed {seed} {name} -j{n}: --strict reports\n{strict[1]}\nnot\n{out}")
                    if prog == "regulate" and name == "changed":
                        cut_short(binary, n, tmp, bodies, case, bad, out, answers_name)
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
        saving(prog, binary, tmp)
        for n in jobs:
            open_pipe(prog, binary, plain, n, tmp)
            if prog == "regulate":
                fault_far_on(binary, n, tmp)
        if prog == "regulate":
            large(prog, binary, tmp)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], [int(n) for n in sys.argv[4:]] or [1])

#!/usr/bin/env python3
"""A broken environment and hostile input never cost an answer, a hang or a
silent end.

  faults.py CHECK PROGRAM BINARY [OPTION]...

CHECK is one of:
  dead-output    standard output gone under an endless input: a closed pipe
                 with SIGPIPE ignored, /dev/full, a closed descriptor; the
                 filter stops at once with one line naming the reason, and a
                 closed pipe with SIGPIPE at its default ends it by the signal
  bad-and-dead   bad input while standard output fails: both lines
  nonblocking    standard output and standard input set O_NONBLOCK, with a
                 slow reader and a slow writer: every byte as in a plain run
  frame-bad      --frame of bad input writes the cases before the bad one and
                 nothing of it, with the diagnostic of a direct run; framed
                 and answered under GNU parallel, status and diagnostic pass on
  promise        (regulate) a header that promises many cables and holds a
                 few, spread over the pages of a table sized for the promise:
                 memory follows what the case holds
  no-memory      (regulate) a later case needs more memory than there is:
                 the answers before it, then one line in one write, status 1
  lines          (under strace) each line of standard error in one write,
                 however long
  slow-reader    a large input whose answers are not read for a while:
                 memory stays within the stated bound whatever the jobs
                 (--bound=BUDGET_BOUND: the helper that says the budget's)
  trickle        small cases written one a write, each read before the
                 next, the answers not read until the feed stops: memory
                 within the same bound however many cases came (--bound=)
OPTIONs (such as -j2) go to every run of the filter.
"""
import array
import fcntl
import os
import resource
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import fixture

TIMEOUT = 20


def fail(what):
    sys.exit("faults: " + what)


# An endless supply of valid cases: a head, then a unit repeated for good.
ENDLESS = fixture.table("faults", "ENDLESS")


def endless(prog):
    head, unit = ENDLESS[prog]
    return head, unit * (12000 // len(unit))


def feed_forever(pipe, head, block, stop):
    try:
        pipe.write(head)
        while not stop.is_set():
            pipe.write(block)
    except (BrokenPipeError, ValueError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def run_endless(binary, opts, stdout, prog, preexec=None, read_some=0):
    """Runs the filter on an endless input; returns (status, stderr, bytes
    read from a pipe standard output)."""
    head, block = endless(prog)
    proc = subprocess.Popen([binary] + opts, stdin=subprocess.PIPE,
                            stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=preexec)
    stop = threading.Event()
    writer = threading.Thread(target=feed_forever, args=(proc.stdin, head, block, stop))
    writer.start()
    got = b""
    if read_some:
        got = proc.stdout.read(read_some)
        proc.stdout.close()
    try:
        status = proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        stop.set()
        writer.join()
        fail(f"{prog}: still running {TIMEOUT} s after its output went away")
    stop.set()
    writer.join()
    return status, proc.stderr.read(), got


def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def dead_output(prog, binary, opts):
    cases = [
        ("a closed pipe", subprocess.PIPE, ignore_sigpipe, 10, "Broken pipe"),
        ("/dev/full", open("/dev/full", "wb"), None, 0, "No space left on device"),
        ("a closed descriptor", subprocess.DEVNULL, lambda: os.close(1), 0,
         "Bad file descriptor"),
    ]
    for what, out, pre, some, reason in cases:
        status, err, got = run_endless(binary, opts, out, prog, pre, some)
        want = f"{prog}: cannot write standard output: {reason}\n".encode()
        if (status, err) != (1, want):
            fail(f"{prog} with {what}: status {status}, {err!r}; want 1, {want!r}")
        if some and len(got) != some:
            fail(f"{prog} with {what}: only {len(got)} bytes came before it")
    # SIGPIPE at its default: the signal ends the process, as for any filter.
    status, err, _ = run_endless(binary, opts, subprocess.PIPE, prog,
                                 lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL), 10)
    if status != -signal.SIGPIPE or err:
        fail(f"{prog} with SIGPIPE at its default: status {status}, {err!r}")


BAD = fixture.table("faults", "BAD")


GOOD = fixture.table("faults", "GOOD")


def bad_and_dead(prog, binary, opts):
    full_line = f"{prog}: cannot write standard output: No space left on device\n"
    data, where = BAD[prog]
    with open("/dev/full", "wb") as full:
        res = subprocess.run([binary] + opts, input=data, stdout=full,
                             stderr=subprocess.PIPE, timeout=TIMEOUT)
    want = (f"{prog}: {where}\n" + full_line).encode()
    if (res.returncode, res.stderr) != (1, want):
        fail(f"{prog}: bad input into /dev/full: {res.returncode} {res.stderr!r}, want {want!r}")
    # A FILE that cannot be opened, after answers that cannot be written.
    with tempfile.TemporaryDirectory() as tmp:
        good = os.path.join(tmp, "good")
        with open(good, "wb") as f:
            f.write(GOOD[prog])
        missing = os.path.join(tmp, "missing")
        with open("/dev/full", "wb") as full:
            res = subprocess.run([binary] + opts + [good, missing], stdout=full,
                                 stderr=subprocess.PIPE, timeout=TIMEOUT)
    want = (f"{prog}: {missing}: No such file or directory\n" + full_line).encode()
    if (res.returncode, res.stderr) != (1, want):
        fail(f"{prog}: a missing FILE into /dev/full: {res.returncode} {res.stderr!r}, "
             f"want {want!r}")


def generated(binary):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from inputs import generated as gen
    return gen(binary, 3, 400)


def nonblocking(prog, binary, opts):
    data = generated(binary)
    want = subprocess.run([binary] + opts, input=data, capture_output=True,
                          timeout=TIMEOUT).stdout
    # Standard output: a pipe set O_NONBLOCK, read slowly.
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
    proc = subprocess.Popen([binary] + opts, stdin=subprocess.PIPE, stdout=w,
                            stderr=subprocess.PIPE)
    os.close(w)
    chunks = []

    def slow_reader():
        while True:
            chunk = os.read(r, 4096)
            if not chunk:
                break
            chunks.append(chunk)
            time.sleep(0.0005)

    reader = threading.Thread(target=slow_reader)
    reader.start()
    _, err = proc.communicate(data, timeout=120)
    reader.join()
    os.close(r)
    got = b"".join(chunks)
    if (proc.returncode, err, got) != (0, b"", want):
        fail(f"{prog}: non-blocking output: status {proc.returncode}, {err[:200]!r}, "
             f"{len(got)} bytes of {len(want)}")
    # Standard input: a pipe set O_NONBLOCK, written slowly.
    r, w = os.pipe()
    fcntl.fcntl(r, fcntl.F_SETFL, fcntl.fcntl(r, fcntl.F_GETFL) | os.O_NONBLOCK)
    proc = subprocess.Popen([binary] + opts, stdin=r, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    os.close(r)

    def slow_writer():
        for i in range(0, len(data), 997):
            os.write(w, data[i:i + 997])
            time.sleep(0.0002)
        os.close(w)

    writer = threading.Thread(target=slow_writer)
    writer.start()
    out, err = proc.communicate(timeout=120)
    writer.join()
    if (proc.returncode, err, out) != (0, b"", want):
        fail(f"{prog}: non-blocking input: status {proc.returncode}, {err[:200]!r}, "
             f"{len(out)} bytes of {len(want)}")


# Bad input in a later case, after whole cases; the framed output must be
# exactly the frames of those cases.
FRAME_BAD = fixture.table("faults", "FRAME_BAD")


def frame_bad(prog, binary, opts):
    data, framed, where = FRAME_BAD[prog]
    direct = subprocess.run([binary] + opts, input=data, capture_output=True, timeout=TIMEOUT)
    res = subprocess.run([binary, "--frame"] + opts, input=data, capture_output=True,
                         timeout=TIMEOUT)
    want_err = f"{prog}: {where}\n".encode()
    if (res.returncode, res.stderr) != (1, want_err) or direct.stderr != want_err:
        fail(f"{prog} --frame: {res.returncode} {res.stderr!r}, direct {direct.stderr!r}")
    if res.stdout != framed:
        fail(f"{prog} --frame: wrote {res.stdout!r}, want the whole cases {framed!r}")
    # --frame into GNU parallel, as cable-spread runs it on one machine, in
    # bash: the answers to the whole cases, then the diagnostic and status.
    whole = subprocess.run([binary] + opts, input=framed, capture_output=True,
                           timeout=TIMEOUT).stdout
    recipe = (f"set -o pipefail; {binary} --frame | parallel --will-cite --pipe --keep-order "
              f"--halt now,fail=1 {binary}")
    res = subprocess.run(["bash", "-c", recipe], input=data, capture_output=True,
                         timeout=TIMEOUT)
    if res.returncode != 1 or want_err not in res.stderr or res.stdout != whole:
        fail(f"{prog}: the recipe gives status {res.returncode}, {res.stderr!r}, "
             f"{res.stdout!r}; want 1, {want_err!r}, {whole!r}")


def promise(prog, binary, opts):
    # 16,384 cables over a header that promises 2^20: a table sized for the
    # promise gets one cable per page of it.
    lines = [f"8080 {1 << 20} 110 0\n"]
    n = 0
    for x in range(1, 8081):
        for y in range(x + 1, 8081, 11):
            lines.append(f"{x} {y} 1\n")
            n += 1
            if n == 16384:
                break
        if n == 16384:
            break
    data = "".join(lines).encode()
    code = ("import os,subprocess,sys,resource\n"
            "p=subprocess.run(sys.argv[1:],stdin=sys.stdin,stdout=subprocess.DEVNULL,"
            "stderr=subprocess.PIPE)\n"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, p.returncode,"
            " repr(p.stderr))\n")
    res = subprocess.run([sys.executable, "-c", code, binary] + opts, input=data,
                         capture_output=True, timeout=120)
    peak, status, err = res.stdout.decode().split(" ", 2)
    want_err = "regulate: -:16385:"
    if int(status) != 1 or want_err not in err:
        fail(f"regulate on a short case: status {status}, {err}")
    if int(peak) > 40 * 1024:
        fail(f"regulate holds 16,384 cables in {int(peak) // 1024} MiB; "
             f"memory follows the promise, not the cables")


# A small case, then one that needs more memory than a limit of 24 MiB of
# address space gives.
def no_memory_input():
    small = b"3 2 2 3\n1 2 1\n2 3 2\n1 3 1\n1 2 2\n2 1 1\n"
    big = [b"8080 600000 110 1\n"]
    for n in range(600000):
        x = n % 8080
        big.append(b"%d %d %d\n" % (x + 1, (x + n // 8080 + 1) % 8080 + 1, n % 110 + 1))
    big.append(b"1 2 1\n0 0 0 0\n")
    return small + b"".join(big)


def no_memory(prog, binary, opts):
    want = b"No such cable.\nSold.\nAlready owned.\n\n"
    # Address space enough for the first case, not for the second; its line
    # in one write, as every line.
    res, calls = stderr_writes([binary] + opts, no_memory_input(), shell_limit=24 << 10)
    err = res.stderr.decode()
    ok = (res.returncode == 1 and res.stdout == want and err.count("\n") == 1
          and err.startswith("regulate: -:") and err.endswith(": out of memory\n")
          and calls == 1)
    if not ok:
        fail(f"regulate without memory: status {res.returncode}, {res.stdout[:80]!r}, "
             f"{err!r} in {calls} writes")


def stderr_writes(cmd, data, shell_limit=None):
    """Runs cmd under strace: its standard error, and how many write
    calls reached descriptor 2."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        if shell_limit is not None:
            # The limit on the filter only: strace needs its own memory.
            cmd = ["sh", "-c", f'ulimit -v {shell_limit}; exec "$@"', "sh"] + cmd
        # The leak checker stops the threads by tracing them, which a traced
        # process cannot: it is left out here.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        res = subprocess.run(["strace", "-f", "-qq", "-e", "trace=write,writev",
                              "-e", "signal=none", "-o", trace] + cmd,
                             input=data, capture_output=True, timeout=120, env=env)
        with open(trace) as f:
            calls = sum(1 for line in f
                        if line.split(" ", 1)[-1].lstrip().startswith(("write(2,", "writev(2,")))
    return res, calls


def lines(prog, binary, opts):
    """Each line of standard error goes out in one write, however long:
    lines of writers sharing one standard error never mix."""
    with tempfile.TemporaryDirectory() as tmp:
        missing = os.path.join(tmp, "m" * 600)
        good = os.path.join(tmp, "good")
        with open(good, "wb") as f:
            f.write(GOOD[prog])
        res, calls = stderr_writes([binary] + opts + [missing, good, missing, "-"],
                                   BAD[prog][0])
    err = res.stderr.decode()
    want = f"{prog}: {missing}: File name too long\n" * 2 + f"{prog}: {BAD[prog][1]}\n"
    if res.returncode != 1 or err != want or calls != 3:
        fail(f"{prog} {' '.join(opts)}: status {res.returncode}, {calls} writes for "
             f"3 lines: {err!r}")


# Inputs with much more answer than input, and with little: program's
# untraced lists write 141 bytes per 7 read; shapematch's pairs 4 per 24.
SLOW = fixture.table("faults", "SLOW")
SLOW_END = fixture.table("faults", "SLOW_END")
# Beside the budget's bound (tests/budget_bound.cpp): each job's tables, as
# the manual pages state them, and the filter itself with its threads' stacks
# and heaps and a huge page being filled.
TABLES_MB = fixture.table("faults", "TABLES_MB")
FIXED_MB = 16


def slow_reader(prog, binary, opts):
    bound_mb, opts = memory_bound_mb(prog, opts)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in")
        unit = SLOW[prog]
        with open(path, "wb") as f:
            f.write(unit * ((24 << 20) // len(unit)) + SLOW_END[prog])
        code = ("import os,subprocess,sys,time,resource\n"
                "p=subprocess.Popen(sys.argv[1:],stdout=subprocess.PIPE,"
                "stderr=subprocess.PIPE)\n"
                "time.sleep(3)\n"
                "n=0\n"
                "while True:\n"
                "  b=p.stdout.read(1<<20)\n"
                "  if not b: break\n"
                "  n+=len(b)\n"
                "err=p.stderr.read(); p.wait()\n"
                "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, p.returncode,"
                " n, repr(err))\n")
        res = subprocess.run([sys.executable, "-c", code, binary] + opts + [path],
                             capture_output=True, timeout=300)
    peak, status, size, err = res.stdout.decode().split(" ", 3)
    if int(status) != 0 or err.strip() != "b''" or int(size) == 0:
        fail(f"{prog} {' '.join(opts)} read slowly: status {status}, {size} bytes, {err}")
    if int(peak) > bound_mb * 1024:
        fail(f"{prog} {' '.join(opts)} read slowly holds {int(peak) // 1024} MiB "
             f"(bound {bound_mb} MiB)")


def memory_bound_mb(prog, opts):
    """The bound of the README and the manual pages for these options: the
    budget's, each job's tables and the filter itself; and the options
    without --bound=."""
    tool = next(o.split("=", 1)[1] for o in opts if o.startswith("--bound="))
    opts = [o for o in opts if not o.startswith("--bound=")]
    jobs = int(next(o[2:] for o in opts if o.startswith("-j")))
    budget = int(subprocess.run([tool, str(jobs)], capture_output=True, check=True).stdout)
    return budget // (1 << 20) + jobs * TABLES_MB[prog] + FIXED_MB, opts


TRICKLED = 40000


def trickle(prog, binary, opts):
    """Before a read that would wait, the reader hands on what it read: fed
    one case a write, it would make a job a case, and nobody reading the
    answers, they would pile up without end, were jobs not held to slots."""
    bound_mb, opts = memory_bound_mb(prog, opts)
    unit, end = SLOW[prog], SLOW_END[prog]
    p = subprocess.Popen([binary] + opts, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    fd = p.stdin.fileno()
    os.set_blocking(fd, False)
    left = array.array("i", [0])
    fed = 0
    try:
        while fed < TRICKLED:
            try:
                os.write(fd, unit)
            except BlockingIOError:
                break  # the filter holds back, as one job does at once
            fed += 1
            # Until the filter has read it, then a little longer, so that
            # its next read would wait: a pipe it drains holds nothing.
            since = time.perf_counter()
            while True:
                fcntl.ioctl(fd, termios.FIONREAD, left, True)
                if left[0] == 0 or time.perf_counter() - since > 0.05:
                    break
            if left[0] != 0:
                break
            since = time.perf_counter()
            while time.perf_counter() - since < 20e-6:
                pass
        with open(f"/proc/{p.pid}/status") as f:
            peak = int(next(l for l in f if l.startswith("VmHWM")).split()[1])
        os.set_blocking(fd, True)
        got = []
        reader = threading.Thread(target=lambda: got.append(p.stdout.read()))
        reader.start()
        p.stdin.write(end)
        p.stdin.close()
        reader.join(TIMEOUT)
        err = p.stderr.read()
        p.wait(TIMEOUT)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    want = subprocess.run([binary, "-j1"], input=unit * fed + end, capture_output=True,
                          timeout=TIMEOUT).stdout
    if p.returncode != 0 or err or not got or got[0] != want:
        fail(f"{prog} {' '.join(opts)} trickled in: status {p.returncode}, {err[:200]!r}, "
             f"{len(got[0]) if got else 0} bytes of answers for {fed} cases, "
             f"{len(want)} from one job")
    if peak > bound_mb * 1024:
        fail(f"{prog} {' '.join(opts)} trickled in holds {peak // 1024} MiB after {fed} "
             f"cases (bound {bound_mb} MiB)")


CHECKS = {"dead-output": dead_output, "bad-and-dead": bad_and_dead,
          "nonblocking": nonblocking, "frame-bad": frame_bad,
          "promise": promise, "no-memory": no_memory, "slow-reader": slow_reader,
          "trickle": trickle, "lines": lines}

if __name__ == "__main__":
    CHECKS[sys.argv[1]](sys.argv[2], sys.argv[3], sys.argv[4:])

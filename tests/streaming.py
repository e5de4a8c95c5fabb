#!/usr/bin/env python3
"""The filters read their input as it arrives.

  streaming.py feeder PROGRAM BINARY CASE_DIR [JOBS]...
      Every case input, generated inputs and inputs with tokens and white
      space longer than the input buffer go through a pipe in odd-sized,
      seeded pieces, each taken by the filter before the next is written,
      with each number of jobs given (default 1). Standard output, standard
      error and exit status must be those of one run on the whole input with
      one job. A bad token cut in two by the pipe, anywhere, is named whole.
  streaming.py lines PROGRAM BINARY
      More than 2^31 lines ahead of a bad token: the diagnostic names the
      token's line in full.
  streaming.py stall PROGRAM BINARY [OPTION]...
      One case is written into a pipe that stays open: its answer must arrive
      while the filter waits for more (a few seconds at most), and the filter
      must end with status 0 once the pipe is closed. A read error ends the
      filter with its diagnostic.
"""
import fcntl
import os
import random
import select
import struct
import subprocess
import sys
import termios
import threading
import time

from inputs import generated

import fixture

BUFFER = 1 << 17  # the scanner's buffer; the long runs below exceed it
BLANKS = b" " * (2 << 20)
ZEROS = b"0" * 100000


def fail(what):
    sys.exit("streaming: " + what)


def run_whole(binary, data, opts=()):
    res = subprocess.run([binary, *opts], input=data, capture_output=True, timeout=120)
    return res.stdout, res.stderr, res.returncode


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def run_pieces(binary, data, rng, opts=()):
    """Writes data in pieces, each one only once the filter has taken the
    last, so that every read of the filter returns one piece."""
    proc = subprocess.Popen([binary, *opts], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = {}

    def drain(name, stream):
        got[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(n, s))
               for n, s in (("out", proc.stdout), ("err", proc.stderr))]
    for t in readers:
        t.start()
    fd = proc.stdin.fileno()
    pos = 0
    deadline = time.monotonic() + 120
    try:
        while pos < len(data) and proc.poll() is None:
            size = int(2 ** rng.uniform(0, 12))
            os.write(fd, data[pos:pos + size])
            pos += size
            while unread(fd) > 0 and proc.poll() is None:
                if time.monotonic() > deadline:
                    fail(f"{binary} stopped taking input")
                time.sleep(0.00005)
        proc.stdin.close()
    except BrokenPipeError:
        pass  # the filter stopped reading (bad input or a terminator)
    proc.wait(timeout=120)
    for t in readers:
        t.join()
    return got["out"], got["err"], proc.returncode


# Inputs with runs longer than the buffer, in places where each program's
# format allows any amount of white space or leading zeros; the answers are
# those of the case they are made from: its name, a prefix, and replacements
# (old, new, count), where {blanks} and {zeros} stand for the runs.
LONG_RUNS = fixture.table("streaming", "LONG_RUNS")


def long_runs(prog, case_dir):
    def runs(text):
        return text.encode("latin-1").replace(b"{blanks}", BLANKS).replace(b"{zeros}", ZEROS)
    base, prefix, replacements = LONG_RUNS[prog]
    made = open(os.path.join(case_dir, base + ".in"), "rb").read()
    for old, new, count in replacements:
        made = made.replace(runs(old), runs(new), count)
    want = open(os.path.join(case_dir, base + ".out"), "rb").read()
    return runs(prefix) + made, want


def feeder(prog, binary, case_dir, jobs):
    inputs = []
    for name in sorted(os.listdir(case_dir)):
        if name.endswith(".in"):
            inputs.append((name, open(os.path.join(case_dir, name), "rb").read(), None))
    made, want = long_runs(prog, case_dir)
    inputs.append(("long runs", made, want))
    inputs.append(("generated", generated(binary, 11, 40), None))
    split_tokens(prog, binary, jobs)
    for seed, (name, data, want) in enumerate(inputs):
        whole = run_whole(binary, data, ["-j1"])
        if want is not None and whole != (want, b"", 0):
            fail(f"{prog} {name}: one-piece run gives {whole[0][:80]!r} {whole[1]!r} {whole[2]}")
        for n in jobs:
            pieces = run_pieces(binary, data, random.Random(seed), [f"-j{n}"])
            if pieces != whole:
                fail(f"{prog} {name} -j{n}: in pieces gives {pieces[0][-80:]!r} "
                     f"{pieces[1]!r} status {pieces[2]}; whole gives {whole[0][-80:]!r} "
                     f"{whole[1]!r} status {whole[2]}")


# A bad token, and the diagnostic that names it whole.
SPLIT = fixture.table("streaming", "SPLIT")
# Where a filter has one: a NUL that begins a token where a block of the
# input ends (the head padded with spaces up to it, then the tail).
NUL_CUT = fixture.table("streaming", "NUL_CUT")


def run_cut(binary, data, cut, opts):
    """Writes data in two pieces: the first, then (once the filter has
    taken it and a while after) the rest."""
    proc = subprocess.Popen([binary, *opts], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fd = proc.stdin.fileno()
    try:
        os.write(fd, data[:cut])
        deadline = time.monotonic() + 20
        while unread(fd) > 0 and time.monotonic() < deadline:
            time.sleep(0.001)
        time.sleep(0.05)
        os.write(fd, data[cut:])
        proc.stdin.close()
    except BrokenPipeError:
        pass
    out, err = proc.stdout.read(), proc.stderr.read()  # a few lines
    return out, err, proc.wait(timeout=120)


def split_tokens(prog, binary, jobs):
    """The same standard error however a pipe cuts the input: a bad token
    cut anywhere, and a NUL where a block of the input ends."""
    data, answers, where = SPLIT[prog]
    want = (answers, f"{prog}: {where}\n".encode(), 1)
    token = data.index(where.split("'")[1].encode())
    for cut in range(token - 1, token + len(where.split("'")[1]) + 2):
        for n in jobs:
            got = run_cut(binary, data, cut, [f"-j{n}"])
            if got != want:
                fail(f"{prog} -j{n}, cut at byte {cut}: {got!r}, want {want!r}")
    if prog in NUL_CUT:
        head, tail, where = NUL_CUT[prog]
        data = head + b" " * (262143 - len(head)) + tail
        want = (b"", f"{prog}: {where}\n".encode(), 1)
        for n in jobs:
            for cut in (262143, 262144, 262145):
                got = run_cut(binary, data, cut, [f"-j{n}"])
                if got != want:
                    fail(f"{prog} -j{n}, a NUL cut at byte {cut}: {got!r}, want {want!r}")


# One case each, in steps: after each step its answers must be out.
STALLS = fixture.table("streaming", "STALLS")


def stall(prog, binary, opts):
    proc = subprocess.Popen([binary, *opts], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        got = b""
        for sent, answer in STALLS[prog]:
            proc.stdin.write(sent)
            proc.stdin.flush()
            want = got + answer
            deadline = time.monotonic() + 5
            while len(got) < len(want):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                    fail(f"{prog}: no answer to {sent!r} while the input stays open "
                         f"(have {got!r})")
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                got += chunk
            if got != want:
                fail(f"{prog}: answered {got!r}, want {want!r}")
        proc.stdin.close()
        status = proc.wait(timeout=5)
        rest, err = proc.stdout.read(), proc.stderr.read()
        if status != 0 or rest or err:
            fail(f"{prog}: after the input closed: status {status}, {rest!r}, {err!r}")
    finally:
        proc.kill()
        proc.wait()

    directory = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    try:
        res = subprocess.run([binary, *opts], stdin=directory, capture_output=True,
                             timeout=5)
    finally:
        os.close(directory)
    want = f"{prog}: -: Is a directory\n".encode()
    if (res.returncode, res.stdout, res.stderr) != (1, b"", want):
        fail(f"{prog} on a directory: {res.returncode} {res.stdout!r} {res.stderr!r}")


# Where each program meets a bad token after the blank lines, and what it says.
LINES = fixture.table("streaming", "LINES")


def lines(prog, binary):
    head, token, what = LINES[prog]
    count = 2 ** 31 + 5
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        try:
            proc.stdin.write(head)
            block = b"\n" * (1 << 20)
            left = count - head.count(b"\n")
            while left > 0:
                proc.stdin.write(block[:left])
                left -= len(block)
            proc.stdin.write(token + b"\n")
            proc.stdin.close()
        except BrokenPipeError:
            pass

    writer = threading.Thread(target=feed)
    writer.start()
    got = {}
    reader = threading.Thread(target=lambda: got.update(err=proc.stderr.read()))
    reader.start()
    out = proc.stdout.read()
    reader.join()
    writer.join()
    proc.wait()
    err = got["err"]
    want = f"{prog}: -:{count + 1}:1: {what}\n".encode()
    if (proc.returncode, out, err) != (1, b"", want):
        fail(f"{prog}: {proc.returncode} {out[:80]!r} {err!r}, want {want!r}")


if __name__ == "__main__":
    {"feeder": lambda: feeder(sys.argv[2], sys.argv[3], sys.argv[4],
                              [int(n) for n in sys.argv[5:]] or [1]),
     "lines": lambda: lines(sys.argv[2], sys.argv[3]),
     "stall": lambda: stall(sys.argv[2], sys.argv[3], sys.argv[4:])}[sys.argv[1]]()

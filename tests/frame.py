#!/usr/bin/env python3
"""--frame: every test case on a line of its own, answered in pieces.

  frame.py PROGRAM BINARY CASE_DIR

For every case input and some generated inputs: the framed input, read by
the filter, gives exactly the answers of the input itself, and so does the
framed input cut into small blocks at line ends and answered by several
filters at once under GNU parallel (--pipe --keep-order). Framing bad input
gives the diagnostic and exit status of answering it. Without GNU parallel
the test reports itself skipped (status 77), which CI treats as a failure.
"""
import os
import shutil
import subprocess
import sys

from inputs import generated


def fail(what):
    sys.exit("frame: " + what)


def run(args, data):
    res = subprocess.run(args, input=data, capture_output=True, timeout=300)
    return res.stdout, res.stderr, res.returncode


def main(prog, binary, case_dir):
    if shutil.which("parallel") is None:
        print("GNU parallel not found: install the package 'parallel'")
        sys.exit(77)
    inputs = []
    for name in sorted(os.listdir(case_dir)):
        if name.endswith(".in") and not os.path.exists(os.path.join(case_dir, name[:-3] + ".args")):
            base = os.path.join(case_dir, name[:-3])
            err = base + ".err"
            inputs.append((name, open(base + ".in", "rb").read(),
                           open(err, "rb").read() if os.path.exists(err) else None))
    inputs.append(("generated", generated(binary, 5, 40), None))
    for name, data, err in inputs:
        framed = run([binary, "--frame"], data)
        if err is not None:
            if framed[1:] != (err, 1):
                fail(f"{prog} --frame < {name}: {framed[1]!r} status {framed[2]}, "
                     f"want {err!r} status 1")
            continue
        if framed[1:] != (b"", 0):
            fail(f"{prog} --frame < {name}: {framed[1]!r} status {framed[2]}")
        whole = run([binary], data)
        again = run([binary], framed[0])
        if again != whole:
            fail(f"{prog} on the framed {name} answers {again[0][:80]!r}, "
                 f"not {whole[0][:80]!r}")
        pieces = run(["parallel", "--will-cite", "--pipe", "--keep-order", "-j4",
                      "--block", "1k", binary], framed[0])
        # parallel may warn of a line longer than a block; it passes it whole
        if (pieces[0], pieces[2]) != (whole[0], whole[2]) or prog.encode() in pieces[1]:
            fail(f"{prog}: the framed {name} through GNU parallel gives "
                 f"{pieces[0][:80]!r} {pieces[1][:200]!r} status {pieces[2]}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

#!/usr/bin/env python3
"""--draw=FILE.svg: pictures that are valid SVG, that a renderer turns into
a PNG, and that show what they must.

  draw.py PROGRAM BINARY

A fixed case per filter, explained and drawn: the picture holds an element
for each cable (regulate; each segment, shapematch; each pair, program), the
request's cable marked and the cables its reason names underlaid (the
reference and the differing segment; the polynomial). A case too large says
so in one line. --check and --stress draw the case they report.
"""
import os
import re
import subprocess
import sys
import tempfile

import fixture

PROG, BINARY = sys.argv[1:3]

# A case, and what its picture must hold: (class, data-name or None, count).
CASES = fixture.table("draw", "CASES")
LARGE = fixture.table("draw", "LARGE")


def fail(what):
    sys.exit(f"draw {PROG}: {what}")


def check_picture(path, what):
    if subprocess.run(["xmllint", "--noout", path], capture_output=True).returncode != 0:
        fail(f"{what}: not well-formed SVG")
    png = path + ".png"
    r = subprocess.run(["rsvg-convert", "-o", png, path], capture_output=True)
    if r.returncode != 0 or not open(png, "rb").read(8).startswith(b"\x89PNG"):
        fail(f"{what}: rsvg-convert: {r.stderr!r}")
    return open(path).read()


def count(svg, cls, name):
    pat = rf'class="{cls}"' + (rf' data-name="{re.escape(name)}"' if name else "")
    return len(re.findall(pat, svg))


with tempfile.TemporaryDirectory() as tmp:
    case, wants = CASES[PROG]
    path = os.path.join(tmp, "case.svg")
    r = subprocess.run([BINARY, "--explain", f"--draw={path}"], input=case,
                       capture_output=True, timeout=60)
    if r.returncode != 0 or r.stderr:
        fail(f"--explain --draw: status {r.returncode}: {r.stderr!r}")
    svg = check_picture(path, "--explain --draw")
    for cls, name, n in wants:
        if count(svg, cls, name) != n:
            fail(f"{count(svg, cls, name)} elements of class {cls} {name or ''}, not {n}:\n{svg}")
    if PROG in LARGE:
        r = subprocess.run([BINARY, "--explain", f"--draw={path}"], input=LARGE[PROG],
                           capture_output=True, timeout=60)
        svg = check_picture(path, "a large case")
        if r.returncode != 0 or "too many to draw" not in svg or svg.count("<text") != 1:
            fail(f"a large case: status {r.returncode}: {svg}")
    # --check draws the case that differs.
    answers = subprocess.run([BINARY], input=case, capture_output=True).stdout
    wrong = os.path.join(tmp, "wrong")
    open(wrong, "wb").write(b"x" + answers)
    inp = os.path.join(tmp, "case.in")
    open(inp, "wb").write(case)
    os.remove(path)
    r = subprocess.run([BINARY, f"--check={wrong}", f"--draw={path}", inp],
                       capture_output=True, timeout=60)
    if r.returncode != 1 or f"  drawn:    {path}\n" not in r.stdout.decode():
        fail(f"--check --draw: status {r.returncode}: {r.stdout!r}")
    check_picture(path, "--check --draw")
    os.remove(path)
    r = subprocess.run([BINARY, "--stress=exit 1", f"--draw={path}"], capture_output=True,
                       timeout=60)
    if r.returncode != 1 or f"  drawn:    {path}\n" not in r.stdout.decode():
        fail(f"--stress --draw: status {r.returncode}: {r.stdout!r}")
    check_picture(path, "--stress --draw")
print(f"draw {PROG}: ok")

#!/usr/bin/env python3
"""--draw=FILE.svg: pictures that are valid SVG and valid UTF-8, that a
renderer turns into a PNG, and whose elements show what decides.

  draw.py PROGRAM BINARY

Each picture is checked with xmllint and rsvg-convert, then read as XML:
  regulate    the request's cable beside its owner's, the owner's number on
              the other side; a cable from a city to itself a loop outside
              the ring, with its owner and how often it is listed; the
              buyer's counts at the two cities; the two cables of a
              monopoly and the cables of a chain marked (a loop as a loop);
              every company drawn in a colour of its own, in the key;
  shapematch  every segment numbered, a segment of length 0 marked, both
              figures on one scale (lengths in proportion across them), the
              reference and the deciding segment marked, the two signatures
              plotted value for value, NaN apart;
  program     each m of the pairs on the axis, the pairs and the expected
              values; a report's found coefficients marked beside them.
A case too large says so in one line. --check and --stress draw the case
they report; hostile bytes of a found line reach the picture escaped.
"""
import math
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import evidence

PROG, BINARY = sys.argv[1:3]
NS = "{http://www.w3.org/2000/svg}"
TMP = tempfile.mkdtemp()


def fail(what):
    sys.exit(f"draw {PROG}: {what}")


def valid(path, what):
    raw = open(path, "rb").read()
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(f"{what}: not UTF-8: {e}")
    r = subprocess.run(["xmllint", "--noout", path], capture_output=True)
    if r.returncode != 0:
        fail(f"{what}: xmllint: {r.stderr.decode(errors='replace')}")
    png = path + ".png"
    r = subprocess.run(["rsvg-convert", "-o", png, path], capture_output=True)
    if r.returncode != 0 or not open(png, "rb").read(8).startswith(b"\x89PNG"):
        fail(f"{what}: rsvg-convert: {r.stderr!r}")
    return ET.parse(path).getroot()


def explained(data, what, *args):
    """The picture of --explain --draw on data, parsed."""
    path = os.path.join(TMP, "case.svg")
    r = subprocess.run([BINARY, "--explain", f"--draw={path}", *args], input=data,
                       capture_output=True, timeout=60)
    if r.returncode != 0 or r.stderr:
        fail(f"{what}: --explain --draw: status {r.returncode}: {r.stderr!r}")
    return valid(path, what)


def checked(data, answers, what):
    """The picture of --check=answers --draw on data, parsed, and the report."""
    path = os.path.join(TMP, "check.svg")
    inp, ans = os.path.join(TMP, "case.in"), os.path.join(TMP, "answers")
    open(inp, "wb").write(data)
    open(ans, "wb").write(answers)
    r = subprocess.run([BINARY, f"--check={ans}", f"--draw={path}", inp],
                       capture_output=True, timeout=60)
    if r.returncode != 1 or f"  drawn:    {path}\n".encode() not in r.stdout:
        fail(f"{what}: --check --draw: status {r.returncode}: {r.stdout!r} {r.stderr!r}")
    return valid(path, what), r.stdout.decode(errors="replace")


def els(root, cls, name=None, tag=None):
    return [e for e in root.iter() if e.get("class") == cls
            and (name is None or e.get("data-name") == name)
            and (tag is None or e.tag == NS + tag)]


def one(root, cls, name=None, tag=None):
    got = els(root, cls, name, tag)
    if len(got) != 1:
        fail(f"{len(got)} elements of class {cls} {name or ''}, not 1")
    return got[0]


def texts(root, cls):
    return [e.text for e in els(root, cls)]


def f(e, a):
    return float(e.get(a))


def said_alone(root, want):
    """A picture that only says why there is no other."""
    words = [e.text for e in root.iter(NS + "text")]
    if len(words) != 1 or want not in words[0]:
        fail(f"a picture saying {want!r}: {words}")


def hostile(data, answers, what):
    """A found line of hostile bytes reaches the picture escaped: the bytes
    that are not valid UTF-8 or do not print as \\xNN, the rest as they are."""
    lines = answers.split(b"\n")
    lines[0] = b"\xff<&>\"\x01\xc3\xa9\xed\xa0\x80 \\ end"
    root, _ = checked(data, b"\n".join(lines), what)
    found = one(root, "found").text
    if found != "found: \\xff<&>\"\\x01\u00e9\\xed\\xa0\\x80 \\x5c end":
        fail(f"{what}: the found line drawn as {found!r}")


# regulate -------------------------------------------------------------------

def ring_centre(root):
    cities = els(root, "city", tag="circle")
    return (sum(f(c, "cx") for c in cities) / len(cities),
            sum(f(c, "cy") for c in cities) / len(cities))


def side(line, x, y):
    """Which side of a line the point lies on, and how far."""
    x1, y1, x2, y2 = (f(line, a) for a in ("x1", "y1", "x2", "y2"))
    length = math.hypot(x2 - x1, y2 - y1)
    return ((x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)) / length


def regulate():
    # Request 3 is refused as a monopoly at city 1 (1-2 and 1-3), its cable
    # 1-4 owned by company 2; company 2 lists its loop at city 2 twice.
    case = b"4 6 2 3\n1 2 1\n1 3 1\n3 4 1\n2 2 2\n2 2 2\n1 4 2\n1 4 2\n2 4 2\n1 4 1\n0 0 0 0\n"
    root = explained(case, "a monopoly")
    if sorted(e.get("data-name") for e in els(root, "cable")) != \
            ["1-2", "1-3", "1-4", "2-2", "3-4"]:
        fail(f"cables {[e.get('data-name') for e in els(root, 'cable')]}")
    if texts(root, "title") != ["request 3 (line 10): cable 1-4 to company 1"] or \
            texts(root, "answer") != ["answer: Forbidden: monopoly."]:
        fail(f"title {texts(root, 'title')} {texts(root, 'answer')}")
    cable, request = one(root, "cable", "1-4"), one(root, "request", "1-4")
    # Beside, not over: parallel, at least 5 pixels off; the owner's number
    # on the other side.
    off = [side(cable, f(request, a), f(request, b)) for a, b in (("x1", "y1"), ("x2", "y2"))]
    owner = one(root, "owner", "1-4")
    there = side(cable, f(owner, "x"), f(owner, "y") - 4)
    if abs(off[0] - off[1]) > 0.1 or abs(off[0]) < 5 or there * off[0] >= 0 or owner.text != "2":
        fail(f"the request's cable at {off} from its owner's, the owner's number "
             f"{owner.text!r} at {there}")
    if request.get("stroke-dasharray") is None:
        fail("the request's cable is not dashed")
    # The loop outside the ring, its owner and listing beyond it.
    cx, cy = ring_centre(root)
    city2, loop = one(root, "city", "2"), one(root, "cable", "2-2")
    if loop.tag != NS + "circle" or math.hypot(f(loop, "cx") - cx, f(loop, "cy") - cy) <= \
            math.hypot(f(city2, "cx") - cx, f(city2, "cy") - cy) + f(city2, "r"):
        fail("the cable from city 2 to itself is not a loop outside the ring")
    label = one(root, "owner", "2-2")
    if label.text != "2 \u00d72" or math.hypot(f(label, "x") - f(city2, "cx"),
                                                f(label, "y") - f(city2, "cy")) < 2 * f(loop, "r"):
        fail(f"the loop's label {label.text!r} in the loop's way")
    # What decides: the two cables counted, the city ringed, both counts.
    if sorted(e.get("data-name") for e in els(root, "counted")) != ["1-2", "1-3"] or \
            [e.get("data-name") for e in els(root, "monopoly")] != ["1"]:
        fail("the monopoly's two cables or its city not marked")
    if sorted(e.get("data-name") for e in els(root, "count")) != ["1 2", "4 1"]:
        fail(f"counts {[e.get('data-name') for e in els(root, 'count')]}")
    # The key: each company drawn, each a colour of its own, the cables in it.
    key = {e.get("data-name"): e.get("stroke") for e in els(root, "key")}
    if sorted(key) != ["company 1", "company 2"] or len(set(key.values())) != 2:
        fail(f"key {key}")
    if one(root, "cable", "1-2").get("stroke") != key["company 1"] or \
            loop.get("stroke") != key["company 2"]:
        fail("a cable not in its owner's colour")

    # A loop that a monopoly counts is marked as a loop.
    root = explained(b"3 2 2 1\n1 1 1\n1 2 2\n1 2 1\n0 0 0 0\n", "a loop counted")
    if [e.tag for e in els(root, "counted", "1-1")] != [NS + "circle"] * 2:
        fail("the loop counted twice is not marked as a loop, twice")
    # A chain of three cables.
    root = explained(b"4 4 2 1\n1 2 1\n2 3 1\n3 4 1\n1 4 2\n1 4 1\n0 0 0 0\n", "a chain")
    if sorted(e.get("data-name") for e in els(root, "chain")) != ["1-2", "2-3", "3-4"]:
        fail(f"chain {[e.get('data-name') for e in els(root, 'chain')]}")
    # 40 cities, 780 cables, 110 companies: a colour each, every one keyed.
    cables = [(a, b, (i % 110) + 1) for i, (a, b) in
              enumerate((a, b) for a in range(1, 41) for b in range(a + 1, 41))]
    big = (f"40 {len(cables)} 110 1\n" + "".join(f"{a} {b} {k}\n" for a, b, k in cables)
           + "1 2 3\n0 0 0 0\n").encode()
    root = explained(big, "110 companies")
    key = {e.get("data-name"): e.get("stroke") for e in els(root, "key")}
    if len(key) != 110 or len(set(key.values())) != 110:
        fail(f"{len(key)} companies keyed in {len(set(key.values()))} colours, not 110")
    for a, b, k in cables:
        if one(root, "cable", f"{a}-{b}").get("stroke") != key[f"company {k}"]:
            fail(f"cable {a}-{b} not in company {k}'s colour")
    said_alone(explained(b"41 1 1 1\n1 41 1\n1 41 1\n0 0 0 0\n", "41 cities"),
               "41 cities: too many to draw (at most 40)")
    answers = subprocess.run([BINARY], input=case, capture_output=True).stdout
    hostile(case, answers, "a hostile found line")


# shapematch -----------------------------------------------------------------

def points(text):
    """A figure's points as the reader stores them, from its L commands."""
    pts = []
    for line in text.split("\r\n"):
        if line.startswith("L "):
            pts += [(0, 0), tuple(int(v) for v in line.split()[1:])]
    return pts


def shapematch():
    # Figures far apart in size, a segment of each too short to see beside
    # the other's, one of length 0.
    first = "L 20000 0\r\nL 0 10000\r\nL 0 0\r\n"
    second = "L 0 1\r\nL 45172 10343\r\nL 3 1\r\n"
    case = (first + "E\r\n" + second + "E\r\nQ\r\n").encode()
    root = explained(case, "a pair")
    figs = [points(first), points(second)]
    for kind in ("", "shared-"):
        for fig, pts in enumerate(figs, 1):
            for s in range(1, len(pts) // 2 + 1):
                name = f"figure {fig} segment {s}"
                if [e.text for e in els(root, kind + "number", name)] != [str(s)]:
                    fail(f"{kind}{name} not numbered")
                zero = pts[2 * s - 1] == (0, 0)
                if len(els(root, kind + "zero", name)) != zero or \
                        len(els(root, kind + "segment", name)) == zero:
                    fail(f"{kind}{name}: a segment of length 0 drawn, or not marked")
    # One scale: drawn lengths in proportion to the true ones, except those
    # drawn longer than to scale (dashed), which are shorter than that.
    scales, scale_of = [], {}
    for fig, pts in enumerate(figs, 1):
        for s in range(1, len(pts) // 2 + 1):
            for kind in ("", "shared-"):
                for e in els(root, kind + "segment", f"figure {fig} segment {s}"):
                    drawn = math.hypot(f(e, "x2") - f(e, "x1"), f(e, "y2") - f(e, "y1"))
                    true = math.hypot(*pts[2 * s - 1])
                    if e.get("stroke-dasharray") is None:
                        scale_of.setdefault((kind, fig), []).append(drawn / true)
                        if kind:
                            scales.append(drawn / true)
                    elif drawn < true * max(scales or [0]):
                        fail(f"figure {fig} segment {s}: dashed, yet not longer than to scale")
    if max(scales) - min(scales) > 1e-3 * max(scales) or \
            abs(scale_of[("", 1)][0] / scale_of[("", 2)][0] - 1) < 0.5:
        fail(f"scales {scale_of}")
    # The reference, the segment that misses, and the signatures.
    ua = evidence.signature(figs[0], 0)
    r, k = next((r, k) for r in range(0, len(figs[1]), 2)
                for k, v in enumerate(evidence.signature(figs[1], r)) if abs(ua[k] - v) > 1e-11)
    if [e.get("data-name") for e in els(root, "reference")] != ["segment 1"] or \
            [e.get("data-name") for e in els(root, "differs")] != [f"segment {r // 2 + 1}"]:
        fail("the reference or the segment that misses not marked")
    ub = evidence.signature(figs[1], r)
    for who, sig in (("reference", ua), ("candidate", ub)):
        nan = [k for k, v in enumerate(sig) if math.isnan(v)]
        got = [int(e.get("data-name").split()[1]) - 1 for e in els(root, who + "-nan")]
        num = [int(e.get("data-name").split()[1]) - 1 for e in els(root, who + "-value")]
        if got != nan or sorted(got + num) != list(range(len(sig))):
            fail(f"the {who}'s signature plotted as {num} and NaN at {got}, not {sig}")
    if [e.get("data-name") for e in els(root, "miss")] != [f"position {k + 1}"]:
        fail("the position that misses not marked")
    many = "".join(f"L {i} 1\r\n" for i in range(1, 42))
    said_alone(explained((many + "E\r\n" + many + "E\r\nQ\r\n").encode(), "41 segments"),
               "figure 1 has 41 segments: too many to draw (at most 40)")
    # A command letter of a hostile byte reaches no picture.
    explained(b"\xff 1 2\r\nL 1 1\r\nE\r\nL 1 1\r\nE\r\nQ\r\n", "a letter of a hostile byte")
    answers = subprocess.run([BINARY], input=case, capture_output=True).stdout
    hostile(case, answers, "a hostile found line")


# program --------------------------------------------------------------------

def program():
    # The modulus 8 passes, and the argument -7 gives m = -7.
    case = b"4\n1 6\n2 11\n3 18\n-7 38\n0\n"
    root = explained(case, "a list")
    pairs = [(1, 6), (2, 11), (3, 18), (-7, 38)]
    lines = subprocess.run([BINARY], input=case, capture_output=True).stdout.split(b"\n")
    d = int(lines[1].split()[1])  # NUM d
    ms = sorted({int(math.fmod(x, d)) for x, _ in pairs})
    if [int(e.text) for e in els(root, "m")] != ms:
        fail(f"m on the axis {[e.text for e in els(root, 'm')]}, not {ms}")
    if sorted(e.get("data-name") for e in els(root, "pair")) != sorted(f"{x} {r}" for x, r in pairs):
        fail("the pairs not drawn")
    if len(els(root, "expected-value")) != len(pairs) or len(els(root, "curve")) != 1:
        fail("the expected values or the polynomial not drawn")
    # A found coefficient line: its values marked beside the expected ones.
    wrong = lines[0].split(b" ")
    wrong[-2] = str(int(wrong[-2]) + 1).encode()
    found = b"\n".join([b" ".join(wrong)] + lines[1:])
    root, report = checked(case, found, "a found coefficient line")
    if len(els(root, "found-value")) != len(pairs) or len(els(root, "found-curve")) != 1:
        fail(f"the found values not marked:\n{report}")
    hostile(case, b"\n".join(lines), "a hostile found line")


CHECKS = {"regulate": regulate, "shapematch": shapematch, "program": program}
CHECKS[PROG]()
# --stress draws the case it reports.
path = os.path.join(TMP, "stress.svg")
r = subprocess.run([BINARY, "--stress=exit 1", f"--draw={path}"], capture_output=True,
                   timeout=60)
if r.returncode != 1 or f"  drawn:    {path}\n" not in r.stdout.decode():
    fail(f"--stress --draw: status {r.returncode}: {r.stdout!r}")
valid(path, "--stress --draw")
print(f"draw {PROG}: ok")

#!/usr/bin/env python3
"""Every reason of --explain checked against the input, by a model of our
own here, not against the filter's other output.

  evidence.py PROGRAM BINARY [JOBS]...

On generated inputs (the filter's small and edge profiles over several
seeds):
  regulate    the named cables exist; the holdings, owners and counts named
              are those of the model at that request, with the lines where
              each company got each cable; a chain joins the two cities
              through cables the buyer has held;
  shapematch  the values named are the signatures' values at the position
              named, computed here, and no earlier segment or position
              misses; the largest difference is the largest; both
              signatures of a pair of at most 20 values, in full;
  program     each failing value is the last value its modulus traced and
              fails the integrality test for the reason given; the
              polynomial is the coefficient line; the passing system's
              values, its m and each step's pivot row are those solved
              here.
The answers with the reasons taken out must be the plain answers (program:
a list with no modulus gets its line ended).
"""
import math
import re
import subprocess
import sys


def fail(what):
    sys.exit("evidence: " + what)


def run(binary, args, data):
    res = subprocess.run([binary, *args], input=data, capture_output=True, timeout=120)
    if res.returncode != 0 or res.stderr:
        fail(f"{binary} {args}: status {res.returncode}, {res.stderr[:200]!r}")
    return res.stdout.decode()


def tokens_with_lines(text):
    out = []
    for n, line in enumerate(text.split("\n"), start=1):
        out.extend((int(t), n) for t in line.split())
    return out


# Answers and their reasons: [(answer lines, [(line, reason)...])].
def answers(text):
    items, current = [], None
    for line in text.split("\n"):
        m = re.match(r"# (?:line (\d+): )?(.*)", line)
        if m:
            current[1].append((int(m.group(1)) if m.group(1) else 0, m.group(2)))
            continue
        current = ([line], [])
        items.append(current)
    return items


# regulate -------------------------------------------------------------------

def regulate(binary, data, jobs):
    explained = run(binary, [f"-j{jobs}", "--explain"], data)
    plain = run(binary, ["-j1"], data)
    if "\n".join(l for l in explained.split("\n") if not l.startswith("# ")) != plain:
        fail("regulate: the answers without reasons are not the answers")
    toks = tokens_with_lines(data.decode())
    items = [it for it in answers(explained) if it[1]]
    at = 0

    def take():
        nonlocal at
        at += 1
        return toks[at - 1]

    it = iter(items)
    while at < len(toks):
        (n, _), (m, _), (c, _), (t, _) = take(), take(), take(), take()
        if n + m + c + t == 0:
            break
        owner, held, got, owns, joins, first_listed = {}, {}, {}, {}, {}, {}
        parent, tree = {}, {}

        def find(k, x):
            while parent.get((k, x), x) != x:
                x = parent[(k, x)]
            return x

        def join(k, x, y):
            a, b = find(k, x), find(k, y)
            if a == b:
                return False
            parent[(k, b)] = a
            key = (min(x, y), max(x, y))
            tree.setdefault((k, x), []).append((y, key))
            tree.setdefault((k, y), []).append((x, key))
            return True

        def path(k, x, y):
            """The cables of company k's forest from x to y: its one way."""
            back, todo = {x: None}, [x]
            while todo:
                at = todo.pop()
                for other, key in tree.get((k, at), []):
                    if other not in back:
                        back[other] = (at, key)
                        todo.append(other)
            way = []
            while back.get(y) is not None:
                y, key = back[y]
                way.append(key)
            return way[::-1]

        def gets(key, k, line, how):
            held.setdefault(key, set()).add(k)
            got.setdefault((key, k), (line, how))
            for city in key if key[0] != key[1] else (key[0], key[0]):
                owns.setdefault((k, city), []).append((key, line))

        for _ in range(m):
            (x, line), (y, _), (k, _) = take(), take(), take()
            key = (min(x, y), max(x, y))
            owner[key] = k
            first_listed.setdefault(key, line)
            gets(key, k, line, "an initial cable")
            if join(k, x, y):
                joins.setdefault(k, []).append(key)
        for _ in range(t):
            (x, line), (y, _), (b, _) = take(), take(), take()
            key = (min(x, y), max(x, y))
            (ans,), reasons = next(it)
            (where, why), against = reasons[0], reasons[1:]
            if any(w != line for w, _ in reasons):
                fail(f"regulate: the reasons of line {line} name another line")
            count = lambda city: len(owns.get((b, city), []))

            def at_city(city):
                lst = owns.get((b, city), [])
                s = "none" if not lst else "1 cable" if len(lst) == 1 else f"{len(lst)} cables"
                s += f" at city {city}"
                if lst:
                    s += " (" + "; ".join(f"{p}-{q}, since line {l}" for (p, q), l in lst) + ")"
                return s
            # The evidence against each rule before the one that applies.
            ruled_out = []
            if key in owner:
                ruled_out.append(f"not No such cable: cable {key[0]}-{key[1]} is in the case: "
                                 f"line {first_listed[key]}")
                if b not in held[key]:
                    ruled_out.append(f"not Already owned: company {b} has never held cable "
                                     f"{key[0]}-{key[1]}; company {owner[key]} owns it")
                    if count(x) != 2 and count(y) != 2:
                        ruled_out.append(f"not Forbidden: monopoly: company {b} owns {at_city(x)}"
                                         + (f" and {at_city(y)}" if y != x else ""))
                        if find(b, x) != find(b, y):
                            ruled_out.append(f"not Forbidden: redundant: company {b}'s cables "
                                             f"do not join cities {x} and {y}")
            if [w for _, w in against] != ruled_out:
                fail(f"regulate: line {line}: the evidence against the other answers is "
                     f"{[w for _, w in against]!r}; the model says {ruled_out!r}")
            if key not in owner:
                want = "No such cable."
                ok = why == f"no cable joins cities {x} and {y}"
            elif b in held[key]:
                want = "Already owned."
                gl, how = got[(key, b)]
                verb = "owned" if owner[key] == b else "held"
                ok = why.startswith(f"company {b} has {verb} cable {key[0]}-{key[1]} since "
                                    f"line {gl} ({how})")
                if owner[key] != b:
                    ok = ok and why.endswith(f"; company {owner[key]} owns it now")
            elif count(x) == 2 or count(y) == 2:
                want = "Forbidden: monopoly."
                city = x if count(x) == 2 else y
                listed = " and ".join(f"{a}-{c2} (line {l})" for (a, c2), l in owns[(b, city)])
                ok = why == f"company {b} owns two cables at city {city}: {listed}"
            elif find(b, x) == find(b, y):
                want = "Forbidden: redundant."
                if x == y:
                    ok = why == f"cable {x}-{y} joins a city to itself"
                else:
                    # The way through the buyer's forest; of a long one the
                    # first and last four cables, and how many between.
                    way = [f"{p}-{q} (line {got[((p, q), b)][0]})" for p, q in path(b, x, y)]
                    if len(way) > 10:
                        way = way[:4] + [f"... {len(way) - 8} more"] + way[-4:]
                    ok = why == (f"company {b} has held cables that join cities {x} and {y}: "
                                 + ", ".join(way))
            else:
                want = "Sold."
                s = owner[key]
                ok = why == f"company {b} buys cable {key[0]}-{key[1]} from company {s}"
                for city in key if key[0] != key[1] else (key[0], key[0]):
                    lst = owns[(s, city)]
                    # A cable listed twice: the newer of its counts goes.
                    lst.pop(max(i for i, (kk, _) in enumerate(lst) if kk == key))
                owner[key] = b
                gets(key, b, line, "bought")
                join(b, x, y)
            if ans != want or not ok:
                fail(f"regulate: line {line} ({x} {y} {b}): {ans!r} with {why!r}; the model "
                     f"says {want!r}")


# shapematch -----------------------------------------------------------------

def figures(text):
    """Pairs as (points of the first, points of the second, lines of the
    second figure's L commands, line of the pair), read as the filter does
    for the strict layout the generator writes."""
    lines = text.split("\r\n")
    pairs, i = [], 0
    while lines[i] != "Q":
        pair, start = [], i + 1
        lls = []
        for _ in range(2):
            pts = []
            while lines[i] != "E":
                letter, a, b = lines[i].split()
                if letter == "L":
                    pts += [(0, 0), (int(a), int(b))]
                    if len(pair) == 1:
                        lls.append(i + 1)
                i += 1
            i += 1
            pair.append(pts)
        pairs.append((pair[0], pair[1], lls, start))
    return pairs


def value(p, r, i):
    def d(a, b):
        dx, dy = float(a[0] - b[0]), float(a[1] - b[1])
        return math.sqrt(dx * dx + dy * dy)
    m, o, l = d(p[r], p[i]), d(p[r], p[r + 1]), d(p[r + 1], p[i])
    try:
        return (l * l - m * m - o * o) / (m * o * (-2))
    except ZeroDivisionError:
        return math.nan


def signature(p, r):
    vals = [value(p, r, i) for i in range(len(p)) if i not in (r, r + 1)]
    return sorted(v for v in vals if not math.isnan(v)) + [v for v in vals if math.isnan(v)]


def shapematch(binary, data, jobs):
    explained = run(binary, [f"-j{jobs}", "--explain"], data)
    items = answers(explained)[:-1]
    pairs = figures(data.decode())
    if len(items) != len(pairs):
        fail("shapematch: a reason per pair")
    def num(v):
        return "NaN" if math.isnan(v) else f"{v:.17g}"

    for ((ans,), ((where, why), *rest)), (p1, p2, lls, start) in zip(items, pairs):
        shown = [w for _, w in rest if w.startswith("the signatures, sorted: ")]
        against = [w for _, w in rest if not w.startswith("the signatures, sorted: ")]
        if where != start:
            fail(f"shapematch: the pair of line {start} is named at line {where}")
        if len(p1) != len(p2):
            ok = ans == "NO" and why == f"the first figure has {len(p1)} points, the second {len(p2)}"
            if not ok:
                fail(f"shapematch: pair at line {start}: {ans} {why!r}")
            continue
        ua, most, miss, nan, nans = signature(p1, 0), None, None, None, 0
        for r in range(0, len(p2), 2):
            ub = signature(p2, r)
            for k in range(len(ua)):
                diff = abs(ua[k] - ub[k])
                if diff > 1e-11 and miss is None:
                    miss = (r, k, ub[k], ua[k], diff)
                if math.isnan(diff):
                    nans += 1
                    nan = nan or (r, k, ub[k], ua[k])
                if not math.isnan(diff) and (most is None or diff > most[0]):
                    most = (diff, r, k)
            if miss:
                break
        # Against NO, where the answer is YES: the NaN met first, or the
        # largest difference, to 17 digits.
        where_ = lambda r, k: (f"segment {r // 2 + 1} of the second figure (line "
                               f"{lls[r // 2]})", f"position {k + 1} of {len(ua)}")
        ruled_out = []
        if not miss and len(p1) <= 2:
            ruled_out = ["not NO: no other point: every signature is empty"]
        elif not miss and nan:
            r, k, b, a = nan
            seg, pos = where_(r, k)
            own = p2[r + 1] == (0, 0) or (math.isnan(a) and p1[1] == (0, 0))
            text = (f"not NO: {seg} has {num(b)} against {num(a)} at {pos}, and a NaN compares "
                    f"as a match (|a - b| is NaN, and NaN > 1e-11 is false); {nans} of the "
                    f"{len(ua) * (len(p2) // 2)} comparisons meet a NaN. A NaN is 0/0: "
                    + ("a segment that ends at (0, 0) has length 0" if own else
                       "a point at (0, 0), where every segment starts, is at distance 0"))
            if most:
                seg, pos = where_(most[1], most[2])
                text += (f"; of the numbers, the largest difference is {num(most[0])} ({seg}, "
                         f"{pos}), not above 1e-11")
            ruled_out = [text]
        elif not miss and most:
            seg, pos = where_(most[1], most[2])
            ruled_out = [f"not NO: the largest difference is {num(most[0])} ({seg}, {pos}), "
                         "not above 1e-11"]
        if against != ruled_out:
            fail(f"shapematch: pair at line {start}: against NO {against!r}, want {ruled_out!r}")
        # Both signatures in full where they hold at most 20 values: the
        # reference's, and that of the segment that misses, else of the
        # largest difference, else the first.
        decides = miss[0] if miss else most[1] if most else 0
        want_shown = []
        if 0 < len(ua) <= 20:
            def listed(sig):
                return ", ".join(num(v) for v in sig)
            want_shown = [f"the signatures, sorted: the reference's {listed(ua)}; segment "
                          f"{decides // 2 + 1} of the second figure's "
                          f"{listed(signature(p2, decides))}"]
        if shown != want_shown:
            fail(f"shapematch: pair at line {start}: signatures {shown!r}, want {want_shown!r}")
        if miss:
            r, k, b, a, diff = miss
            want = (f"segment {r // 2 + 1} of the second figure (line {lls[r // 2]}) misses the "
                    f"reference at position {k + 1} of {len(ua)}: {b!r} against {a!r}, {diff:.3g} apart")
            got = re.sub(r"(-?[\d.e+-]+|-?nan|-?inf) against (-?[\d.e+-]+)",
                         lambda mm: f"{float(mm.group(1))!r} against {float(mm.group(2))!r}", why)
            if ans != "NO" or got != want:
                fail(f"shapematch: pair at line {start}: {ans} {why!r}, want {want!r}")
        elif most is None:
            if ans != "YES" or why != "every segment matches: no number meets a number":
                fail(f"shapematch: pair at line {start}: {ans} {why!r}")
        else:
            want = f"every segment matches the reference; the largest difference is {most[0]:.3g}"
            if ans != "YES" or not why.startswith(want):
                fail(f"shapematch: pair at line {start}: {ans} {why!r}, want {want!r}")


# program --------------------------------------------------------------------

def fails_because(v):
    if math.isnan(v):
        return "not a number"
    if math.isinf(v):
        return "infinite"
    s = v + 1e-11
    if not (-2147483649.0 < s < 2147483648.0):
        return "beyond 32 bits"
    if abs(v - int(s)) <= 1e-11:
        return None
    return "negative" if v < 0 else "not within 1e-11 of a whole number"


def lf(v):
    if math.isnan(v):
        return "-nan" if math.copysign(1, v) < 0 else "nan"
    return "%f" % v


def solve(pairs, d):
    """The system of modulus d solved as the model solves it: its values,
    the pivot row of each column, and each pivot row as it stands at its
    step (from the step's column on)."""
    n = len(pairs)
    a = [[0.0] * (n + 2) for _ in range(n + 1)]
    for j, (xj, rj) in enumerate(pairs, 1):
        m = float(int(math.fmod(xj, d)))
        a[j][1] = 1.0
        for k in range(2, n + 1):
            a[j][k] = a[j][k - 1] * m
        a[j][n + 1] = float(rj)
    pivots, rows = [], []
    for i in range(1, n + 1):
        p = i
        for j in range(i + 1, n + 1):
            if abs(a[j][i]) > abs(a[p][i]):
                p = j
        pivots.append(p)
        a[i], a[p] = a[p], a[i]
        rows.append(a[i][i:])
        for j in range(i + 1, n + 1):
            for k in range(n + 1, i - 1, -1):
                try:
                    a[j][k] = a[j][k] - (a[i][k] * a[j][i]) / a[i][i]
                except ZeroDivisionError:
                    return None, pivots, rows
    x = [0.0] * (n + 1)
    for i in range(n, 0, -1):
        s = 0.0
        for k in range(i + 1, n + 1):
            s = s + a[i][k] * x[k]
        try:
            x[i] = (a[i][n + 1] - s) / a[i][i]
        except ZeroDivisionError:
            return None, pivots, rows
    return x[1:], pivots, rows


def program(binary, data, jobs):
    explained = run(binary, [f"-j{jobs}", "--explain"], data)
    plain = run(binary, ["-j1"], data)
    # A list without a modulus gets its line ended before its reasons.
    joined = re.sub(r"\n(# [^\n]*\n)+", "\n", "\n" + explained)[1:]
    if joined.replace("\n", "") != plain.replace("\n", ""):
        fail("program: the answers without reasons are not the answers")
    toks = tokens_with_lines(data.decode())
    lists, at = [], 0
    while toks[at][0] != 0:
        n, line = toks[at]
        lists.append((n, line, [(toks[at + 1 + 2 * j][0], toks[at + 2 + 2 * j][0])
                                for j in range(n)]))
        at += 1 + 2 * n
    text = explained.split("\n")
    li, last = 0, ""
    for i, row in enumerate(text):
        if not row.startswith("# "):
            if row and not row[0].isupper():  # the values and coefficients
                last = row
            continue
        if not text[i - 1].startswith("# "):  # the reasons of the next list
            n, line, pairs = lists[li]
            li += 1
            passed = None
            trace = last.split()
            if not re.match(rf"# line {line}: ", row):
                fail(f"program: the list of line {line} is named as {row!r}")
        why = re.sub(r"^# (line \d+: )?", "", row)
        mm = re.fullmatch(r"modulus (\d+): coefficient (\d+) is (\S+), (.*)", why)
        if mm:
            k, v, because = int(mm.group(2)), float(mm.group(3)), mm.group(4)
            values, trace = trace[:k], trace[k:]
            if len(values) != k or values[-1] != lf(v) or fails_because(v) != because:
                fail(f"program: {why!r} against the trace {values}")
            continue
        mm = re.fullmatch(r"modulus (\d+) passes: (.*), with m = argument mod \1", why)
        if mm:
            coefs = [int(re.match(r"-?\d+", t).group()) for t in mm.group(2).split(" + ")]
            values, rest = trace[:n], trace[n:n + n]
            if [int(x) for x in rest] != coefs or any(fails_because(float(x)) for x in values):
                fail(f"program: {why!r} against {values} {rest}")
            passed = (int(mm.group(1)), values)
            continue
        mm = re.fullmatch(r"modulus (\d+)'s values to 17 digits: (.*); pivot rows ([\d, ]+)"
                          r"(; a value below 0 that rounds to 0 is traced -0\.000000)?", why)
        if mm and passed and int(mm.group(1)) == passed[0]:
            vals = [float(t) for t in mm.group(2).split(", ")]
            want_vals, pivots, _ = solve(pairs, passed[0])
            if [lf(v) for v in vals] != passed[1] or \
                    [math.copysign(1, v) for v in vals] != [math.copysign(1, v) for v in want_vals] \
                    or vals != want_vals or [int(t) for t in mm.group(3).split(", ")] != pivots:
                fail(f"program: {why!r}: the trace {passed[1]}, the system {want_vals} {pivots}")
            negative_zero = any(math.copysign(1, v) < 0 and v > -5e-7 for v in vals)
            if negative_zero != bool(mm.group(4)):
                fail(f"program: {why!r}: a negative zero said otherwise")
            continue
        mm = re.fullmatch(r"m = argument mod (\d+): (.*) \(the arguments (.*)\)", why)
        if mm and passed and int(mm.group(1)) == passed[0]:
            d = passed[0]
            if [int(t) for t in mm.group(2).split(", ")] != \
                    [int(math.fmod(x, d)) for x, _ in pairs] or \
                    [int(t) for t in mm.group(3).split(", ")] != [x for x, _ in pairs]:
                fail(f"program: {why!r} for the pairs {pairs}")
            continue
        mm = re.fullmatch(r"elimination: (.*)", why)
        if mm and passed:
            # Each number the shortest text that reads back as it.
            _, pivots, rows = solve(pairs, passed[0])
            got = []
            for step in mm.group(1).split("; "):
                i, p, left, right = re.fullmatch(r"step (\d+), pivot row (\d+): (.*) \| (.*)",
                                                 step).groups()
                texts = left.split(", ") + [right]
                # Python's repr is that shortest text, but for a ".0".
                if any(len(t) > len(repr(float(t))) for t in texts):
                    fail(f"program: {why!r}: a number not in its shortest form")
                got.append((int(i), int(p), [float(t) for t in texts]))
            if got != [(i, p, row) for i, (p, row) in enumerate(zip(pivots, rows), 1)]:
                fail(f"program: {why!r}, the model's pivots {pivots} and rows {rows}")
            continue
        if why != "no modulus from 2 to 100 passes" or trace:
            fail(f"program: {why!r} with {trace} left of the trace")


CHECKS = {"regulate": regulate, "shapematch": shapematch, "program": program}

if __name__ == "__main__":
    prog, binary = sys.argv[1], sys.argv[2]
    for jobs in [int(n) for n in sys.argv[3:]] or [1]:
        for profile in ("small", "edge"):
            # shapematch's edge profile goes on with figures of 1000
            # segments, too many for the signatures computed here.
            cases = 9 if (prog, profile) == ("shapematch", "edge") else 40
            for seed in range(1, 13):
                data = subprocess.run([binary, f"--generate={profile}", f"--seed={seed}",
                                       f"--cases={cases}"], capture_output=True,
                                      check=True).stdout
                CHECKS[prog](binary, data, jobs)
        if prog == "regulate":
            # Chains of every length up to 30 cables: a path of company 1's
            # cables, and each cable that would close a loop on it offered.
            n = 31
            cables = [(i, i + 1, 1) for i in range(1, n)] + [(1, i, 2) for i in range(3, n + 1)]
            requests = [(i, 1, 1) for i in range(3, n + 1)]
            text = f"{n} {len(cables)} 2 {len(requests)}\n" + "".join(
                f"{a} {b} {c}\n" for a, b, c in cables + requests) + "0 0 0 0\n"
            regulate(binary, text.encode(), jobs)

#!/usr/bin/env python3
"""A user's generator for --generator (tests/stress.py): gen.py PROGRAM
SEED SCALE writes one input of PROGRAM's format, the same for the same
arguments, its sizes SCALE (0 to 1) of their largest, each of a structure
that the filter's own profiles do not make:

  regulate    a chain of cities with a few chords, sold along the chain
  shapematch  figures on a circle, now and then with the centre among them
  program     lists of pairs with arguments in a row
  sums        counts of numbers near the ends of 32 bits
"""
import math
import random
import sys

prog, seed, scale = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rng = random.Random(seed)
out = []


def size(most):
    return max(1, int(most * scale))


if prog == "regulate":
    for _ in range(size(4)):
        n, c = 2 + size(60), 3
        cables = {(i, i + 1): rng.randint(1, c) for i in range(1, n)}
        for _ in range(size(20)):
            a, b = sorted(rng.sample(range(1, n + 1), 2))
            cables.setdefault((a, b), rng.randint(1, c))
        listed = list(cables)
        requests = [(*rng.choice(listed), rng.randint(1, c)) for _ in range(size(80))]
        out.append(f"{n} {len(cables)} {c} {len(requests)}")
        out += [f"{a} {b} {o}" for (a, b), o in cables.items()]
        out += [f"{a} {b} {o}" for a, b, o in requests]
    out.append("0 0 0 0")
    sys.stdout.write("\n".join(out) + "\n")
elif prog == "shapematch":
    text = ""
    for _ in range(size(30)):
        for _fig in range(2):
            r, k = rng.randint(1, 1000), rng.randint(1, size(12))
            turn = rng.random() * 2 * math.pi
            for j in range(k):
                t = turn + 2 * math.pi * j / k
                x, y = round(r * math.cos(t)), round(r * math.sin(t))
                if rng.random() < 0.1:
                    x = y = 0
                text += f"L {x} {y}\r\n"
            text += "E\r\n"
    sys.stdout.write(text + "Q\r\n")
elif prog == "program":
    for _ in range(size(40)):
        k, start = rng.randint(1, 8), rng.randint(0, 20)
        out.append(str(k))
        out += [f"{start + i} {rng.randint(-50, 50)}" for i in range(k)]
    out.append("0")
    sys.stdout.write("\n".join(out) + "\n")
elif prog == "sums":
    for _ in range(size(30)):
        k = rng.randint(1, size(8))
        out.append(str(k))
        out.append(" ".join(str(rng.choice((1, -1)) * rng.randint(2**31 - 2**20, 2**31 - 1)
                                if rng.random() < 0.5 else rng.randint(-9, 9)) for _ in range(k)))
    out.append("0")
    sys.stdout.write("\n".join(out) + "\n")
else:
    sys.exit(f"gen.py: no format for {prog}")

#!/usr/bin/env python3
"""Seeded inputs for shapematch.

  gen_shapematch.py matching [--seed S] [--pairs K] [--segments L]
      pairs whose every segment matches: the eight lattice symmetries of one
      vector, each at many lengths, against a rotated and shuffled copy
  gen_shapematch.py unordered [--seed S] [--pairs K] [--segments L]
      pairs of figures without symmetry whose every signature must be
      built: the first figure's first segment ends at (0, 0), so every entry
      of the reference signature is NaN and every candidate passes
  gen_shapematch.py mixed [--seed S] [--pairs K] [--segments L]
      small random pairs of every kind (matching, rotated, unrelated, with
      zero segments), for property checks
"""
import argparse
import random
import sys


def symmetries(x, y):
    return [(x, y), (-y, x), (-x, -y), (y, -x), (x, -y), (y, x), (-x, y), (-y, -x)]


def rotate(segs, quarter):
    for _ in range(quarter % 4):
        segs = [(-y, x) for x, y in segs]
    return segs


def figure(segs, rng):
    lines = []
    for x, y in segs:
        lines.append(f"L {x} {y}\r\n")
        if rng is not None and rng.random() < 0.05:
            lines.append(f"M {rng.randint(-9, 9)} {rng.randint(-9, 9)}\r\n")
    lines.append("E\r\n")
    return "".join(lines)


def matching(rng, count):
    x, y = rng.randint(1, 50), rng.randint(1, 50)
    orbit = symmetries(x, y)
    segs = [(k * a, k * b) for k in range(1, count // 8 + 2) for a, b in orbit]
    return segs[:count]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("shape", choices=["matching", "unordered", "mixed"])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--pairs", type=int, default=20)
    ap.add_argument("--segments", type=int, default=1000)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    out = []
    for _ in range(a.pairs):
        if a.shape == "unordered":
            def points(n):
                return [(rng.randint(-10 ** 6, 10 ** 6), rng.randint(-10 ** 6, 10 ** 6))
                        for _ in range(n)]
            first = [(0, 0)] + points(a.segments - 1)
            out.append(figure(first, None) + figure(points(a.segments), None))
            continue
        if a.shape == "matching":
            first = matching(rng, a.segments - a.segments % 8)
            second = rotate(first, rng.randint(0, 3))
            rng.shuffle(second)
            out.append(figure(first, None) + figure(second, None))
            continue
        n = rng.randint(0, a.segments)
        kind = rng.randint(0, 3)
        if kind == 0:
            first = matching(rng, n)
        else:
            first = [(rng.randint(-20, 20), rng.randint(-20, 20)) for _ in range(n)]
        if kind == 1:
            second = [(rng.randint(-20, 20), rng.randint(-20, 20))
                      for _ in range(n + rng.randint(-1, 1) if n else 0)]
        else:
            second = rotate(first, rng.randint(0, 3))
            rng.shuffle(second)
        out.append(figure(first, rng) + figure(second, rng))
    out.append("Q\r\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()

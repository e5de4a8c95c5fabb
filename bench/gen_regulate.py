#!/usr/bin/env python3
"""Seeded inputs for regulate.

  gen_regulate.py heavy  [--seed S] [--cities N] [--companies C] [--cables M] [--requests T]
  gen_regulate.py resets [--seed S] [--cases K] ...
  gen_regulate.py mixed  [--seed S] [--cases K] ...   (small cases of every size)
"""
import argparse
import random
import sys


def case(rng, n, c, m, t, out):
    out.append(f"{n} {m} {c} {t}\n")
    cables = []
    for _ in range(m):
        x = rng.randint(1, n)
        y = rng.randint(1, n)
        # Mostly distinct ends; the odd self cable and repeat are valid input.
        if x == y and rng.random() < 0.9:
            y = x % n + 1
        cables.append((x, y))
        out.append(f"{x} {y} {rng.randint(1, c)}\n")
    for _ in range(t):
        if cables and rng.random() < 0.8:
            x, y = rng.choice(cables)
            if rng.random() < 0.5:
                x, y = y, x
        else:
            x, y = rng.randint(1, n), rng.randint(1, n)
        out.append(f"{x} {y} {rng.randint(1, c)}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("shape", choices=["heavy", "resets", "mixed"])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cities", type=int, default=8080)
    ap.add_argument("--companies", type=int, default=110)
    ap.add_argument("--cables", type=int, default=100000)
    ap.add_argument("--requests", type=int, default=1000000)
    ap.add_argument("--cases", type=int, default=300)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    out = []
    if a.shape == "heavy":
        case(rng, a.cities, a.companies, a.cables, a.requests, out)
    elif a.shape == "resets":
        for _ in range(a.cases):
            case(rng, a.cities, a.companies, rng.randint(1, 5), rng.randint(1, 5), out)
    else:
        for _ in range(a.cases):
            n = rng.randint(1, a.cities)
            c = rng.randint(1, a.companies)
            m = rng.randint(0, a.cables)
            case(rng, n, c, m, rng.randint(0, a.requests), out)
    out.append("0 0 0 0\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()

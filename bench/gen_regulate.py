#!/usr/bin/env python3
"""Seeded inputs for regulate.

  gen_regulate.py heavy  [--seed S] [--cities N] [--companies C] [--cables M] [--requests T]
  gen_regulate.py resets [--seed S] [--cases K] ...
  gen_regulate.py mixed  [--seed S] [--cases K] ...   (small cases of every size)
  gen_regulate.py cluster [--cables M] [--requests T]
      one case whose cables all land in one stretch of a cable table hashed
      the way our first builds did (Fibonacci hashing, fixed and public, of
      a table sized for the header's promise), then requests for cables
      that are missing but would sit in that stretch: a plain hash table
      probes the whole stretch for each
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


def cluster(m, t, out):
    slots = 1024
    while slots < 2 * m:
        slots *= 2
    shift = 64 - slots.bit_length() + 1
    stretch = 1 << 11  # of the slots, where every key lands
    keys = []
    golden, mask = 0x9E3779B97F4A7C15, (1 << 64) - 1
    for x in range(8080):
        h = (x << 16) * golden
        for y in range(x + 1, 8080):
            if (((h + y * golden) & mask) >> shift) < stretch:
                keys.append((x, y))
                if len(keys) == m + t:
                    break
        if len(keys) == m + t:
            break
    out.append(f"8080 {m} 110 {t}\n")
    for i, (x, y) in enumerate(keys[:m]):
        out.append(f"{x + 1} {y + 1} {i % 110 + 1}\n")
    for i, (x, y) in enumerate(keys[m:]):
        out.append(f"{y + 1} {x + 1} {i % 110 + 1}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("shape", choices=["heavy", "resets", "mixed", "cluster"])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cities", type=int, default=8080)
    ap.add_argument("--companies", type=int, default=110)
    ap.add_argument("--cables", type=int, default=100000)
    ap.add_argument("--requests", type=int, default=1000000)
    ap.add_argument("--cases", type=int, default=300)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    out = []
    if a.shape == "cluster":
        cluster(a.cables, a.requests, out)
    elif a.shape == "heavy":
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

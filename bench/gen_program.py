#!/usr/bin/env python3
"""Seeded inputs for program.

  gen_program.py [--seed S] [--cases K] [--span A]

Mixed cases: about half are built from a polynomial with small non-negative
coefficients under a random modulus (so a modulus passes), the rest are
random (often no modulus passes and 99 moduli are traced). Arguments are
distinct and lie in -A..A-1 (default 200).
"""
import argparse
import random
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=20000)
    ap.add_argument("--span", type=int, default=200)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    out = []
    for _ in range(a.cases):
        n = rng.randint(1, 8)
        out.append(f"{n}\n")
        args = rng.sample(range(-a.span, a.span), n)
        if rng.random() < 0.5:
            # Results must stay 32-bit: the modulus bounds the powers.
            d = rng.randint(2, max(2, int((2 ** 27) ** (1 / max(1, n - 1)))))
            d = min(d, 100)
            coef = [rng.randint(0, 9) for _ in range(n)]
            for x in args:
                m = abs(x) % d * (1 if x >= 0 else -1)
                out.append(f"{x} {sum(c * m ** k for k, c in enumerate(coef))}\n")
        else:
            for x in args:
                out.append(f"{x} {rng.randint(-1000, 1000)}\n")
    out.append("0\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()

"""Seeded, generated valid inputs of every program, for the tests that feed
the filters their inputs in other ways (in pieces, framed)."""
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "bench")
sys.path.insert(0, BENCH)

import gen_regulate  # noqa: E402
import gen_shapematch  # noqa: E402


def generated(prog, seed, cases):
    """About `cases` test cases of small and middle size, as bytes."""
    rng = random.Random(seed)
    if prog == "regulate":
        out = []
        for _ in range(cases):
            gen_regulate.case(rng, rng.randint(1, 200), rng.randint(1, 20),
                              rng.randint(0, 200), rng.randint(0, 200), out)
        return "".join(out + ["0 0 0 0\n"]).encode()
    if prog == "shapematch":
        text = []
        for _ in range(cases):
            first = gen_shapematch.matching(rng, rng.randint(0, 40))
            second = gen_shapematch.rotate(first, rng.randint(0, 3))
            rng.shuffle(second)
            if rng.random() < 0.3:
                second = second[:-1]  # a NO now and then
            text.append(gen_shapematch.figure(first, rng) + gen_shapematch.figure(second, rng))
        return ("".join(text) + "Q\r\n").encode()
    return subprocess.run([sys.executable, os.path.join(BENCH, "gen_program.py"),
                           "--seed", str(seed), "--cases", str(10 * cases), "--span", "30"],
                          capture_output=True, check=True).stdout

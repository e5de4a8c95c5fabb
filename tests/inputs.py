"""Seeded, generated valid inputs of every program, for the tests that feed
the filters their inputs in other ways (in pieces, framed): the filter's
own generator, small and middle-sized cases."""
import subprocess

import fixture


def generated(binary, seed, cases):
    """About `cases` test cases of small and middle size, as bytes."""
    small = subprocess.run([binary, "--generate=small", f"--seed={seed}",
                            f"--cases={cases}"], capture_output=True, check=True).stdout
    more = subprocess.run([binary, "--generate=random", f"--seed={seed}", "--cases=2"],
                          capture_output=True, check=True).stdout
    # The longest first: one terminator may end another ("0 0 0 0\n", "0\n").
    for end in sorted(fixture.table("checking", "TERMINATOR").values(), key=len,
                      reverse=True):
        if small.endswith(end):
            return small[:-len(end)] + more
    raise ValueError("generated input without its terminator")

#!/usr/bin/env python3
"""--stress --aim FILE...: a hunt aimed at what a test set reaches least.

  aim.py PROGRAM BINARY [WRONG32]

The test set is two FILEs of the small profile.
- The filter itself as the solution, at one job and at eight: status 0 and
  the same bytes but for what the runs took; "aimed at:" names rules with the answers the set's own
  --coverage=tsv gives them, among them a rule the set reaches least of
  all those it reaches or none; "profiles:" names every profile (none is
  left out);
  "reached in N rounds:" the same rules, N the rounds of the report.
- WRONG32 (shapematch: squares in 32 bits), which a hunt of the small
  profile alone does not fail, is found by the aimed hunt; "reached in N
  rounds", N the failing round; the same bytes at one job and at eight.
- Usage and trouble: --aim without FILEs or without --stress, a FILE that
  is no input or cannot be read, --save-case naming a FILE of the set:
  status 2, one line on standard error, nothing on standard output.
"""
import os
import re
import subprocess
import sys
import tempfile

PROG, BINARY = sys.argv[1:3]
WRONG32 = sys.argv[3] if len(sys.argv) > 3 else None


def fail(what):
    sys.exit(f"aim: {PROG}: {what}")


def run(args, cwd):
    return subprocess.run([BINARY] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=600)


def same_at_jobs(args, cwd, status):
    """The run at -j 1 and -j 8: the same output and status."""
    one, eight = run(["-j", "1"] + args, cwd), run(["-j", "8"] + args, cwd)
    for r in (one, eight):
        if r.returncode != status or r.stderr:
            fail(f"{args}: status {r.returncode}, stderr {r.stderr!r}")
    # What a run took varies; the rest may not.
    a, b = (re.sub(r"[0-9.]+ (s|MiB)\b", "N \\1", r.stdout) for r in (one, eight))
    if a != b:
        fail(f"{args}: -j 1 and -j 8 differ:\n{one.stdout}\n---\n{eight.stdout}")
    return one.stdout.splitlines()


def counted(text):
    """'RULE (N answers), ...' as {RULE: N}, in order."""
    out = {}
    for m in re.finditer(r"([a-z0-9-]+) \((no answer|(\d+) answers?)\)", text):
        out[m.group(1)] = int(m.group(3) or 0)
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for seed in (1, 2):
            with open(os.path.join(tmp, f"{seed}.in"), "wb") as f:
                subprocess.run([BINARY, "--generate=small", f"--seed={seed}"], stdout=f,
                               check=True)
        tests = ["1.in", "2.in"]
        tsv = {}
        for line in run(["--coverage=tsv"] + tests, tmp).stdout.splitlines():
            rule, answers, _ = line.split("\t")
            tsv[rule] = int(answers)
        profiles = [l.split("\t")[1] for l in run(["--list-profiles"], tmp).stdout.splitlines()
                    if l.startswith("profile\t") and l.split("\t")[1] != "all"]

        lines = same_at_jobs([f"--stress={BINARY}", "--runs=200", "--aim"] + tests, tmp, 0)
        if len(lines) != 4 or not lines[0].startswith("aimed at: ") or \
                not lines[0].endswith(" of 2 FILEs"):
            fail(f"the lines of a hunt with no failure: {lines}")
        aimed = counted(lines[0])
        if not aimed or any(tsv.get(r) != n for r, n in aimed.items()):
            fail(f"aimed {aimed}, the set's coverage {tsv}")
        # The set's rarest rule is aimed at where a profile can reach it;
        # every filter's small set misses some rule that a profile reaches.
        if min(aimed.values()) != 0:
            fail(f"aimed {aimed}: no rule the set misses")
        if lines[2] != f"{PROG}: --stress: no failure in 200 rounds (seeds 1 to 200)":
            fail(f"the hunt's line: {lines[2]!r}")
        m = re.fullmatch(r"reached in 200 rounds: (.*)", lines[3])
        reached = counted(m.group(1)) if m else {}
        if list(reached) != list(aimed):
            fail(f"reached {lines[3]!r} for aimed {lines[0]!r}")
        shown = [p.split(" x")[0] for p in lines[1].removeprefix("profiles: ").split(", ")]
        if not lines[1].startswith("profiles: ") or sorted(shown) != sorted(profiles):
            fail(f"every profile in the hunt: {lines[1]!r}, profiles {profiles}")

        if WRONG32:
            alone = run([f"--stress={WRONG32}", "--generate=small", "--runs=300"], tmp)
            if alone.returncode != 0:
                fail(f"the small profile alone fails {WRONG32}: {alone.stdout}")
            lines = same_at_jobs([f"--stress={WRONG32}", "--aim"] + tests, tmp, 1)
            m = re.search(r": --stress: a wrong answer \(round (\d+): --generate=", "\n".join(lines))
            if not m or not lines[-1].startswith(f"reached in {m.group(1)} rounds: "):
                fail("the aimed hunt of WRONG32:\n" + "\n".join(lines))

        with open(os.path.join(tmp, "bad.in"), "w") as f:
            f.write("garbage\n")
        table = [
            (["--stress=cat", "--aim"], f"{PROG}: --aim needs the FILEs of a test set; "
             f"try '{PROG} --help'"),
            (["--aim", "1.in"], f"{PROG}: --aim goes with --stress; try '{PROG} --help'"),
            (["--stress=cat", "--aim", "1.in", "none.in"], f"{PROG}: none.in: "
             "No such file or directory"),
            (["--stress=cat", "--aim", "1.in", "bad.in"], f"{PROG}: bad.in:1:"),
            (["--stress=cat", "--save-case=2.in", "--aim", "1.in", "2.in"],
             f"{PROG}: --save-case='2.in' would replace the input '2.in'"),
        ]
        for args, said in table:
            r = run(args, tmp)
            if r.returncode != 2 or r.stdout or r.stderr.count("\n") != 1 or \
                    not r.stderr.startswith(said):
                fail(f"{args}: status {r.returncode}, stdout {r.stdout!r}, "
                     f"stderr {r.stderr!r}; wanted status 2 and {said!r}")
        with open(os.path.join(tmp, "2.in")) as f, open(os.path.join(tmp, "1.in")) as g:
            if not f.read() or not g.read():
                fail("a FILE of the set was emptied")
    print(f"aim: {PROG}: as stated")


main()

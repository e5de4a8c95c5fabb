#!/usr/bin/env python3
"""The files a run writes (--save-case, --draw, the cases --keep keeps),
told apart from every file it reads and from one another before it runs.

  guard.py BUILD_DIR JOBS...

For every filter of BUILD_DIR/programs.list and each job count: a table of
hostile invocations, each an output option pointed at an input, ANSWERS,
the file standard output or error goes to (also through /dev/stdout,
/dev/fd/N and /proc/self/fd/N), another output, the --keep folder or its
cases, through a symbolic and a hard link, or where nothing can be written.
Each must be refused before the run with its exact line and status 2,
nothing on standard output, and every file of the folder left byte for
byte as it was (no temporary file beside it; --stress's command never
ran). Then the same options pointed at files of their own must write them.
"""
import os
import subprocess
import sys
import tempfile

BUILD, JOBS = os.path.abspath(sys.argv[1]), sys.argv[2:]

# The hunt's command leaves a mark where it runs: a refused hunt never ran.
STRESS = ["--stress=touch RAN; cat", "--runs=2"]
CHECK = ["--check=ans", "in"]
EXPLAIN = ["--explain", "in"]
KEPT = "{p}-0123456789abcdef.out"  # a name --keep gives its cases

# (what the run is given, where standard input, output and error go, and
# the line it must refuse with after "PROGRAM: "). Standard output and
# error named by a file are appended to it; the line goes there.
ROWS = [
    # An input, by its name, other names and links.
    (CHECK + ["--save-case=in"], {}, "--save-case='in' would replace the input 'in'"),
    (CHECK + ["--draw=in"], {}, "--draw='in' would replace the input 'in'"),
    (CHECK + ["--draw=./sub/../in"], {}, "--draw='./sub/../in' would replace the input 'in'"),
    (CHECK + ["--save-case=in.sym"], {}, "--save-case='in.sym' would replace the input 'in'"),
    (CHECK + ["--draw=in.hard"], {}, "--draw='in.hard' would replace the input 'in'"),
    (["--check=ans", "one", "in"] + ["--draw=in.sym"], {},
     "--draw='in.sym' would replace the input 'in'"),
    (["--check=ans", "-"] + ["--draw=/dev/stdin"], {"in": "in"},
     "--draw='/dev/stdin' would replace the input '-'"),
    (["--check=ans", "-"] + ["--save-case=in"], {"in": "in"},
     "--save-case='in' would replace the input '-'"),
    (["--check=ans", "-"] + ["--draw=/proc/self/fd/0"], {"in": "in"},
     "--draw='/proc/self/fd/0' would replace the input '-'"),
    (EXPLAIN + ["--draw=in"], {}, "--draw='in' would replace the input 'in'"),
    (EXPLAIN + ["--draw=in.sym"], {}, "--draw='in.sym' would replace the input 'in'"),
    (["--explain", "-", "--draw=/dev/fd/0"], {"in": "in"},
     "--draw='/dev/fd/0' would replace the input '-'"),
    # ANSWERS, and an input that is ANSWERS.
    (CHECK + ["--draw=ans"], {}, "--draw='ans' would replace ANSWERS 'ans'"),
    (CHECK + ["--save-case=ans.hard"], {}, "--save-case='ans.hard' would replace ANSWERS 'ans'"),
    (["--check=-", "in", "--save-case=/dev/stdin"], {"in": "ans"},
     "--save-case='/dev/stdin' would replace ANSWERS '-'"),
    (["--check=ans", "in", "ans.sym"], {},
     "ANSWERS 'ans' is the input 'ans.sym' itself; give the answers and the input apart"),
    # The file standard output goes to.
    (CHECK + ["--draw=out"], {"out": "out"},
     "--draw='out' would replace the file that standard output goes to"),
    (CHECK + ["--save-case=/dev/stdout"], {"out": "out"},
     "--save-case='/dev/stdout' would replace the file that standard output goes to"),
    (CHECK + ["--draw=/dev/fd/1"], {"out": "out"},
     "--draw='/dev/fd/1' would replace the file that standard output goes to"),
    (CHECK + ["--draw=/proc/self/fd/1"], {"out": "out"},
     "--draw='/proc/self/fd/1' would replace the file that standard output goes to"),
    (CHECK + ["--draw=out.sym"], {"out": "out"},
     "--draw='out.sym' would replace the file that standard output goes to"),
    (EXPLAIN + ["--draw=out.hard"], {"out": "out"},
     "--draw='out.hard' would replace the file that standard output goes to"),
    (STRESS + ["--save-case=out"], {"out": "out"},
     "--save-case='out' would replace the file that standard output goes to"),
    (STRESS + ["--draw=/dev/stdout"], {"out": "out"},
     "--draw='/dev/stdout' would replace the file that standard output goes to"),
    # The file standard error goes to.
    (CHECK + ["--save-case=err"], {"err": "err"},
     "--save-case='err' would replace the file that standard error goes to"),
    (CHECK + ["--draw=/dev/stderr"], {"err": "err"},
     "--draw='/dev/stderr' would replace the file that standard error goes to"),
    (EXPLAIN + ["--draw=/dev/fd/2"], {"err": "err"},
     "--draw='/dev/fd/2' would replace the file that standard error goes to"),
    (STRESS + ["--draw=err.sym"], {"err": "err"},
     "--draw='err.sym' would replace the file that standard error goes to"),
    # Another output.
    (CHECK + ["--save-case=new", "--draw=new"], {}, "--draw='new' would replace --save-case='new'"),
    (CHECK + ["--save-case=new", "--draw=./sub/../new"], {},
     "--draw='./sub/../new' would replace --save-case='new'"),
    (CHECK + ["--save-case=old", "--draw=old.hard"], {},
     "--draw='old.hard' would replace --save-case='old'"),
    (STRESS + ["--save-case=old.sym", "--draw=old"], {},
     "--draw='old' would replace --save-case='old.sym'"),
    (STRESS + ["--save-case=dangling", "--draw=sub/made"], {},
     "--draw='sub/made' would replace --save-case='dangling'"),
    # The --keep folder, its cases and the names it gives them.
    (STRESS + ["--keep=K", "--draw=K"], {}, "--draw='K' is the --keep folder itself"),
    (STRESS + ["--keep=K", "--save-case=K/"], {}, "--save-case='K/' is the --keep folder itself"),
    (STRESS + ["--keep=K", "--draw=K/old.in"], {}, "--draw='K/old.in' would replace the input 'K/old.in'"),
    (STRESS + ["--keep=K", "--save-case=old.in.hard"], {},
     "--save-case='old.in.hard' would replace the input 'K/old.in'"),
    (STRESS + ["--keep=K", "--draw=K/" + KEPT], {},
     "--draw='K/" + KEPT + "' would replace a case kept in --keep='K'"),
    (STRESS + ["--keep=K", "--draw=kept.hard"], {},
     "--draw='kept.hard' would replace a case kept in --keep='K'"),
    (STRESS + ["--keep=K", "--save-case=sub/../K/{p}-fedcba9876543210.in"], {},
     "--save-case='sub/../K/{p}-fedcba9876543210.in' would replace a case kept in --keep='K'"),
    (STRESS + ["--keep=new", "--draw=new/{p}-fedcba9876543210.out"], {},
     "--draw='new/{p}-fedcba9876543210.out' would replace a case kept in --keep='new'"),
    (STRESS + ["--keep=K"], {"out": "K/" + KEPT},
     "--keep='K' may replace 'K/" + KEPT + "', the file that standard output goes to"),
    (STRESS + ["--keep=in"], {}, "--keep=in: Not a directory"),
    # Where nothing can be written.
    (CHECK + ["--save-case=missing/case"], {}, "--save-case=missing/case: No such file or directory"),
    (CHECK + ["--draw=in/case.svg"], {}, "--draw=in/case.svg: Not a directory"),
    (CHECK + ["--draw=sub"], {}, "--draw=sub: Is a directory"),
    (EXPLAIN + ["--draw=missing/case.svg"], {}, "--draw=missing/case.svg: No such file or directory"),
    (EXPLAIN + ["--draw=loop"], {}, "--draw=loop: Too many levels of symbolic links"),
    (STRESS + ["--draw=" + "n" * 250], {}, "--draw=" + "n" * 250 + ": File name too long"),
    (STRESS + ["--save-case=dangling.far"], {}, "--save-case=dangling.far: No such file or directory"),
    # A folder that cannot be written (to root every folder can be: the run
    # is then made by nobody).
    (CHECK + ["--save-case=ro/case"], {"user": "nobody"}, "--save-case=ro/case: Permission denied"),
    (EXPLAIN + ["--draw=ro/case.svg"], {"user": "nobody"}, "--draw=ro/case.svg: Permission denied"),
    (STRESS + ["--keep=ro"], {"user": "nobody"}, "--keep=ro: Permission denied"),
]

# Options pointed at files of their own: (what the run is given, where
# standard input and output go, the status, the files it must write).
WRITES = [
    (CHECK + ["--save-case=case", "--draw=case.svg"], {}, 1, ["case", "case.svg"]),
    (CHECK + ["--save-case=dangling", "--draw=/dev/stdout"], {}, 1, ["sub/made"]),
    (["--check=ans", "-", "--draw=in"], {"in": "one"}, 1, ["in"]),
    (EXPLAIN[:1] + ["one", "--draw=old"], {}, 0, ["old"]),
    # A character device replaces no file: input and picture alike.
    (["--explain", "-", "--draw=/dev/null"], {"in": "/dev/null"}, 0, []),
    (STRESS + ["--keep=K", "--save-case=K/case", "--draw=K/case.svg"], {}, 1,
     ["RAN", "K/case", "K/case.svg"]),
    (STRESS + ["--keep=new", "--save-case=new/case"], {}, 1, ["RAN", "new/case"]),
]


FAILED = []


def fail(what):
    print("guard: " + what)
    FAILED.append(what)


def snapshot(top):
    """Every name under top: its bytes, a link's target, or a folder."""
    got = {}
    for folder, dirs, files in os.walk(top):
        for n in dirs + files:
            path = os.path.join(folder, n)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                got[rel] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                got[rel] = "folder"
            else:
                with open(path, "rb") as f:
                    got[rel] = f.read()
    return got


def setup(top, prog):
    binary = os.path.join(BUILD, prog)

    def made(*args):
        return subprocess.run([binary, *args], capture_output=True, check=True).stdout
    text = made("--generate=small", "--seed=3", "--cases=3")
    one = made("--generate=small", "--seed=4", "--cases=1")
    answers = subprocess.run([binary], input=text, capture_output=True, check=True).stdout
    files = {"in": text, "one": one, "ans": b"x" + answers, "out": b"old out\n",
             "err": b"old err\n", "old": b"old\n", "K/old.in": one, "K/" + KEPT.format(p=prog): b"",
             }
    os.makedirs(os.path.join(top, "K"))
    os.makedirs(os.path.join(top, "sub"))
    os.makedirs(os.path.join(top, "ro"), mode=0o555)
    os.chmod(top, 0o755)
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    for name in ("in", "ans", "out", "err", "old"):
        os.symlink(name, os.path.join(top, name + ".sym"))
    for name in ("in", "ans", "out", "old"):
        os.link(os.path.join(top, name), os.path.join(top, name + ".hard"))
    os.link(os.path.join(top, "K/old.in"), os.path.join(top, "old.in.hard"))
    os.link(os.path.join(top, "K", KEPT.format(p=prog)), os.path.join(top, "kept.hard"))
    os.symlink("sub/made", os.path.join(top, "dangling"))
    os.symlink("far/away", os.path.join(top, "dangling.far"))
    os.symlink("loop", os.path.join(top, "loop"))
    return binary


def run(binary, top, args, where):
    """The run in top, as where says; (status, stdout, stderr) with the
    streams that went to files read back from them."""
    opened = {}
    try:
        stdin = subprocess.DEVNULL
        if "in" in where:
            stdin = opened["in"] = open(os.path.join(top, where["in"]), "rb")
        streams = {}
        for k in ("out", "err"):
            streams[k] = subprocess.PIPE
            if k in where:
                streams[k] = opened[k] = open(os.path.join(top, where[k]), "ab")
        def nobody():
            os.setgid(65534)
            os.setuid(65534)
        as_nobody = where.get("user") == "nobody" and os.geteuid() == 0
        res = subprocess.run([binary, *args], cwd=top, stdin=stdin, stdout=streams["out"],
                             stderr=streams["err"], timeout=120,
                             preexec_fn=nobody if as_nobody else None)
        return res.returncode, res.stdout, res.stderr
    finally:
        for f in opened.values():
            f.close()


def main():
    with open(os.path.join(BUILD, "programs.list")) as f:
        progs = f.read().split()
    for prog in progs:
        for jobs in JOBS:
            for args, where, line in ROWS:
                args = [a.format(p=prog) for a in args] + [f"-j{jobs}"]
                where = {k: v.format(p=prog) for k, v in where.items()}
                line = f"{prog}: {line.format(p=prog)}\n".encode()
                with tempfile.TemporaryDirectory() as top:
                    binary = setup(top, prog)
                    before = snapshot(top)
                    status, out, err = run(binary, top, args, where)
                    after = snapshot(top)
                    # A stream that goes to a file gets what it would have had.
                    for k, got in (("out", out), ("err", err)):
                        if k in where:
                            name = where[k]
                            got = after[name][len(before[name]):]
                            after[name] = after[name][:len(before[name])]
                            if k == "out":
                                out = got
                            else:
                                err = got
                    what = f"{prog} {' '.join(args)} {where}"
                    if (status, out, err) != (2, b"", line):
                        fail(f"{what}: status {status}, {out[:200]!r}, {err!r}; want 2 and {line!r}")
                    elif after != before:
                        changed = sorted(n for n in set(before) | set(after)
                                         if before.get(n) != after.get(n))
                        fail(f"{what}: refused, but {changed} changed")
            for args, where, want, written in WRITES:
                args = [a.format(p=prog) for a in args] + [f"-j{jobs}"]
                with tempfile.TemporaryDirectory() as top:
                    binary = setup(top, prog)
                    before = snapshot(top)
                    status, out, err = run(binary, top, args, where)
                    after = snapshot(top)
                    what = f"{prog} {' '.join(args)} {where}"
                    if status != want:
                        fail(f"{what}: status {status}, {err!r}")
                        continue
                    changed = sorted(n for n in set(before) | set(after)
                                     if before.get(n) != after.get(n))
                    # --keep adds its case (two files) to its folder.
                    kept = [n for n in changed if n.startswith(("K/" + prog, "new/" + prog))]
                    if [n for n in changed if n not in kept] != sorted(
                            set(written) | ({"new"} if "new/case" in written else set())):
                        fail(f"{what}: {changed} changed, not {written}")
                    if "--keep" in " ".join(args) and len(kept) != 2:
                        fail(f"{what}: kept {kept}")
                    if "--draw=/dev/stdout" in args and b"<svg" not in out:
                        fail(f"{what}: no picture on standard output (a pipe)")
    if FAILED:
        sys.exit(f"guard: {len(FAILED)} failed")
    print("guard: ok")


main()

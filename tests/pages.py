#!/usr/bin/env python3
"""The examples of a manual page, or of the README, run as they are shown.

  pages.py BUILD_DIR PAGE [SOL]

PAGE is a page as made in BUILD_DIR/man (NAME.1) or README.md. Every
example of a page is an .EX block, and every one must be a session: lines
"$ COMMAND" (a command with <<EOF takes the lines up to EOF as its input),
each followed by exactly what it writes, standard output and error as a
terminal shows them; a lone "$" is a prompt with nothing typed. The README's
sessions are its indented blocks that begin with "$ ". The sessions of a
page run in order, in one scratch folder, by bash, with BUILD_DIR there as
build/ and, for a page, its filters and cable-spread first on the PATH;
./sol is SOL, a solution with one fault; the hosts that cable-spread names
are stand-ins on this machine: an ssh that runs its command here in a folder
of the host's own, so that the files shipped come and go as on a host.
An example that is not a session, or whose output differs in one byte, or
an .EX line that shows what a terminal cannot (a roff hyphen or quote in
place of '-' or "'", an escape this script does not know), fails the test.
What a run of --stress took (its wall and processor time, its peak of
memory, the filter's time) varies from run to run: those figures are
compared by their form, the rest byte for byte.
Without GNU parallel, rsync or ssh the test reports itself skipped (status
77), which CI treats as a failure.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The escapes of an .EX line, as a terminal shows them.
ESCAPES = {r"\-": "-", r"\e": "\\", r"\(aq": "'", r"\(dq": '"', r"\(ga": "`",
           r"\(ti": "~", r"\(ha": "^", r"\(rs": "\\", r"\&": "", r"\ ": " ",
           r"\fB": "", r"\fI": "", r"\fR": "", r"\fP": ""}
ESCAPE = re.compile("|".join(re.escape(e) for e in ESCAPES) + r"|\\.?")

# What a run took, as --stress says it.
TOOK = re.compile(r"wall \d+\.\d{3} s, CPU \d+\.\d{3} s, peak \d+\.\d MiB; "
                  r"the filter: CPU \d+\.\d{3} s")

# An ssh that runs its command here, in a folder of the host's own.
STAND_IN_SSH = """#!/bin/sh
# ssh [OPTION]... HOST [COMMAND]...: COMMAND by sh in $HOSTS/HOST.
while [ $# -gt 0 ]; do
  case $1 in
    -[bcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
    --) shift; break ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=${1:?no host}
shift
[ "${1-}" = -- ] && shift
mkdir -p "$HOSTS/$host" && cd "$HOSTS/$host" || exit 255
# A login's shell, as sshd sets it: parallel's worker runs its job by $SHELL.
SHELL=/bin/sh
export SHELL
exec /bin/sh -c "$*"
"""


def fail(what):
    sys.exit("pages: " + what)


def text_of(line, where):
    """An .EX line of roff as a terminal shows it."""
    if "-" in line.replace(r"\-", "") or "'" in line or "`" in line:
        fail(f"{where}: a roff hyphen or quote, not what a terminal shows: {line}")

    def plain(m):
        if m.group(0) not in ESCAPES:
            fail(f"{where}: the escape {m.group(0)!r} in an example")
        return ESCAPES[m.group(0)]
    return ESCAPE.sub(plain, line)


def roff_examples(path):
    """The .EX blocks of a page: (line number, lines as shown)."""
    blocks, block, start = [], None, 0
    for n, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if line == ".EX":
            block, start = [], n
        elif line == ".EE":
            blocks.append((start, block))
            block = None
        elif block is not None:
            if line.startswith("."):
                fail(f"{path}:{n}: a request inside an example: {line}")
            block.append(text_of(line, f"{path}:{n}"))
    return blocks


def readme_examples(path):
    """The README's indented blocks that begin with "$ "."""
    blocks, block, start = [], None, 0
    lines = open(path, encoding="utf-8").read().split("\n") + [""]
    for n, line in enumerate(lines, 1):
        if line.startswith("    ") and block is None:
            block, start = [], n
        if block is not None:
            if line.startswith("    ") or line == "":
                block.append(line[4:])
                continue
            while block and block[-1] == "":
                block.pop()
            if block and block[0].startswith("$ "):
                blocks.append((start, block))
            block = None
    return blocks


def sessions(block, where):
    """A block's commands, each with the output it shows."""
    if not block or not block[0].startswith("$ "):
        fail(f"{where}: an example that is not a session of commands")
    steps, i = [], 0
    while i < len(block):
        line = block[i]
        i += 1
        if line == "$":
            continue
        command = line[2:]
        here = re.search(r"<<\s*'?(\w+)'?", command)
        if here:
            while i < len(block) and block[i] != here.group(1):
                command += "\n" + block[i]
                i += 1
            if i == len(block):
                fail(f"{where}: {command.splitlines()[0]}: no {here.group(1)}")
            command += "\n" + block[i]
            i += 1
        shown = []
        while i < len(block) and not (block[i] == "$" or block[i].startswith("$ ")):
            shown.append(block[i])
            i += 1
        steps.append((command, "".join(s + "\n" for s in shown)))
    return steps


def main(build, page, sol=None):
    for tool in ("parallel", "rsync", "ssh"):
        if shutil.which(tool) is None:
            print(f"{tool} not found: the recipe across hosts needs it (tests/deps.sh)")
            sys.exit(77)
    build = os.path.realpath(build)
    blocks = readme_examples(page) if page.endswith(".md") else roff_examples(page)
    if not blocks:
        fail(f"{page}: no example")
    with tempfile.TemporaryDirectory() as tmp:
        work, tools = os.path.join(tmp, "work"), os.path.join(tmp, "tools")
        os.makedirs(work)
        os.makedirs(tools)
        os.symlink(build, os.path.join(work, "build"))
        if sol is not None:
            shutil.copy(sol, os.path.join(work, "sol"))
        ssh = os.path.join(tools, "ssh")
        with open(ssh, "w") as f:
            f.write(STAND_IN_SSH)
        os.chmod(ssh, 0o755)
        # The README names build/; a page, the filters as installed.
        path = os.environ["PATH"]
        if not page.endswith(".md"):
            path = build + os.pathsep + path
        env = dict(os.environ, PATH=path, HOME=tmp, HOSTS=os.path.join(tmp, "hosts"), PARALLEL_SSH=ssh,
                   LC_ALL="C")
        env.pop("TMPDIR", None)
        for start, block in blocks:
            where = f"{os.path.basename(page)}:{start}"
            for command, shown in sessions(block, where):
                run = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, timeout=300)
                got = run.stdout.decode("utf-8", "backslashreplace")
                if TOOK.sub("(took)", got) != TOOK.sub("(took)", shown):
                    fail(f"{where}: $ {command.splitlines()[0]}\n"
                         f"  shows: {shown!r}\n  gives: {got!r}")
        # The stand-in hosts are left as cable-spread found them.
        left = [os.path.join(d, f) for d, _, fs in os.walk(env["HOSTS"]) for f in fs]
        if left:
            fail(f"{page}: files left on the hosts: {left}")
    print(f"pages: {os.path.basename(page)}: {len(blocks)} examples as shown")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])

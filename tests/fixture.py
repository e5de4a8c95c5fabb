"""The filters' fixtures: what the test scripts know of each filter's
format, one file per filter (tests/NAME/fixture.json), keyed by script and
by the name the script gives it. Bytes are written {"bytes": TEXT}, TEXT
their Latin-1 reading.

  table(SCRIPT, NAME)  {PROGRAM: value} for every filter whose fixture has it
  programs()           the filters that have a fixture

From the shell, `python3 fixture.py PROGRAM SCRIPT NAME` writes that
entry's bytes to standard output.
"""
import functools
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def programs():
    return sorted(d for d in os.listdir(HERE)
                  if os.path.isfile(os.path.join(HERE, d, "fixture.json")))


def _decoded(v):
    if isinstance(v, dict):
        if set(v) == {"bytes"}:
            return v["bytes"].encode("latin-1")
        return {k: _decoded(x) for k, x in v.items()}
    if isinstance(v, list):
        return tuple(_decoded(x) for x in v)
    return v


@functools.lru_cache(maxsize=None)
def load(prog):
    with open(os.path.join(HERE, prog, "fixture.json")) as f:
        return _decoded(json.load(f))


def table(script, name):
    return {p: load(p)[script][name] for p in programs()
            if name in load(p).get(script, {})}


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: fixture.py PROGRAM SCRIPT NAME")
    sys.stdout.buffer.write(load(sys.argv[1])[sys.argv[2]][sys.argv[3]])

#!/usr/bin/env python3
"""The time of each ctest label and the slowest tests of a run, from the
JUnit file ctest wrote (the build folder's ctest-junit.xml).

  times.py BUILD_DIR
"""
import collections
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

build = sys.argv[1]
cases = {c.get("name"): float(c.get("time", 0))
         for c in ET.parse(f"{build}/ctest-junit.xml").iter("testcase")}
tiers = collections.Counter()
for tier in ("quick", "slow", "system"):
    listed = subprocess.run(["ctest", "--test-dir", build, "-N", "-L", f"^{tier}$"],
                            capture_output=True, text=True).stdout
    for name in re.findall(r"Test +#\d+: (\S+)", listed):
        tiers[tier] += cases.get(name, 0.0)
print(f"test time by tier in {build}: " +
      ", ".join(f"{t} {s:.0f} s" for t, s in tiers.items()))
for name, secs in sorted(cases.items(), key=lambda c: -c[1])[:15]:
    print(f"  {secs:8.2f} s  {name}")

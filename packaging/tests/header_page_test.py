#!/usr/bin/env python3
"""Checks the built tarnel(3) against the public header: every function the
header declares for export, and every type and constant it defines, is named
in the rendered page, and man renders it without a warning.

    header_page_test.py HEADER MAN_PAGE
"""
import os
import re
import subprocess
import sys


def main():
    header, page = sys.argv[1:3]
    source = open(header, encoding="utf-8").read()
    names = re.findall(r"^TARNEL_API[^;(]*?\b(\w+)\s*\(", source, re.M)
    names += re.findall(r"}\s*(\w+);", source)  # structure typedefs
    names += re.findall(r"typedef [^;]*?\*?(\w+);", source)
    names += re.findall(r"#define (TARNEL_USER_COUNT_\w+)", source)
    environment = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    result = subprocess.run(["man", "--nh", "--nj", "--warnings", "-l", page], capture_output=True, text=True,
                            env=environment, check=True)
    text = re.sub(r".\x08", "", result.stdout)
    failures = []
    if result.stderr.strip():
        failures.append("man reports: " + result.stderr.strip())
    if len(names) < 20:
        failures.append(f"the header gave too few names to check: {names}")
    rendered = set(re.findall(r"\w+", text))
    missing = sorted(set(name for name in names if name not in rendered))
    if missing:
        failures.append(f"the page lacks {missing}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"checked {len(set(names))} names of {header} against {page}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

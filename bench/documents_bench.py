#!/usr/bin/env python3
"""Times the command on a folder of Office documents beside gsf-vba-dump
(libgsf-bin), which prints the VBA modules of one document:

    tarnel extract -j 1 -o DIR   against gsf-vba-dump run over the same
    tarnel scan -j 1             documents one after another (a shell loop),
    tarnel extract, tarnel scan  with every core's jobs, against one job

    bench/documents_bench.py --tarnel PATH [--documents N] [--rounds R] [--folder DIR]

The documents are written by tests/documents/make_documents.py: binary
workbooks (.xls), macro-enabled workbooks (.xlsm) and Word documents (.doc),
each with a project of standard, class, document and form modules whose
sources come from bench/make-tree. Every command runs once before it is
timed, so the documents are read from the page cache, and its output goes
to a pipe. Prints the median of R rounds of each command and the ratios.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "documents"))
import make_documents as documents  # noqa: E402


def write_documents(folder, count, seed=1):
    """`count` documents of 6 to 14 modules each, their sources the files of
    a generated VB tree, with CRLF line ends as VBA keeps them."""
    tree = os.path.join(folder, "tree")
    subprocess.run([os.path.join(HERE, "make-tree"), tree, "--size", str(max(4, count // 15)), "--seed", str(seed)],
                   check=True, stdout=subprocess.DEVNULL)
    sources = []
    for root, _, names in os.walk(tree):
        for name in sorted(names):
            with open(os.path.join(root, name), "rb") as f:
                text = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            if 0 < len(text) < 200 * 1024:
                sources.append(text)
    shutil.rmtree(tree)
    rng = random.Random(seed)
    kinds = ["standard", "standard", "standard", "class", "class", "document", "form"]
    out = os.path.join(folder, "documents")
    os.makedirs(out)
    total = 0
    for index in range(count):
        modules = []
        for number in range(rng.randint(6, 14)):
            kind = rng.choice(kinds)
            name = "%s%d" % ({"standard": "Module", "class": "Class", "document": "Sheet", "form": "UserForm"}[kind],
                             number + 1)
            text = b'Attribute VB_Name = "' + name.encode() + b'"\r\n' + rng.choice(sources)
            modules.append((name, kind, text))
            total += len(text)
        kind = index % 3
        if kind == 0:
            data, extension = documents.xls(modules), "xls"
        elif kind == 1:
            data, extension = documents.xlsm(documents.vba_project_bin(modules)), "xlsm"
        else:
            data, extension = documents.compound_file(
                {"WordDocument": b"\xEC\xA5" + b"\0" * 700, "Macros": documents.project_storage(modules)}), "doc"
        with open(os.path.join(out, "Document%04d.%s" % (index, extension)), "wb") as f:
            f.write(data)
    return out, total


def timed(command, rounds, cwd=None, shell=False):
    subprocess.run(command, cwd=cwd, shell=shell, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        result = subprocess.run(command, cwd=cwd, shell=shell, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if result.returncode != 0:
            sys.exit("%s failed: %s" % (command, result.stderr.decode(errors="replace")[:400]))
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnel", required=True)
    parser.add_argument("--documents", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--folder", help="where the documents are written (default: a temporary folder)")
    args = parser.parse_args()
    tarnel = os.path.abspath(args.tarnel)
    if shutil.which("gsf-vba-dump") is None:
        sys.exit("gsf-vba-dump is missing (Debian's libgsf-bin; scripts/setup installs it)")
    folder = args.folder or tempfile.mkdtemp(prefix="tarnel-documents-bench-")
    try:
        docs, source_bytes = write_documents(folder, args.documents)
        size = sum(os.path.getsize(os.path.join(docs, name)) for name in os.listdir(docs))
        print("%d documents, %.1f MB, %.1f MB of VBA source; median of %d rounds, output to a pipe" %
              (args.documents, size / 1e6, source_bytes / 1e6, args.rounds))
        out = os.path.join(folder, "out")
        baseline = timed(["sh", "-c", 'for f in "$0"/*; do gsf-vba-dump "$f"; done', docs], args.rounds)
        rows = [("gsf-vba-dump, one document after another", baseline, None)]
        for label, command in (
                ("tarnel extract -j 1", [tarnel, "extract", "-j", "1", "-o", out, docs]),
                ("tarnel scan -j 1", [tarnel, "scan", "-j", "1", docs]),
                ("tarnel grep -c -j 1 Dim", [tarnel, "grep", "-c", "-j", "1", "Dim", docs]),
                ("tarnel extract (all jobs)", [tarnel, "extract", "-o", out, docs]),
                ("tarnel scan (all jobs)", [tarnel, "scan", docs]),
                ("tarnel grep -c Dim (all jobs)", [tarnel, "grep", "-c", "Dim", docs])):
            rows.append((label, timed(command, args.rounds), baseline))
        # The same sources as files, to set the scaling beside scan's on them.
        sources_one = timed([tarnel, "scan", "-j", "1", out], args.rounds)
        sources_all = timed([tarnel, "scan", out], args.rounds)
        print("| command | seconds | against gsf-vba-dump |")
        print("|---|---:|---:|")
        for label, seconds, against in rows:
            print("| %s | %.3f | %s |" % (label, seconds, "%.2f" % (seconds / against) if against else "1.00"))
        one = dict((label, seconds) for label, seconds, _ in rows)
        print()
        print("| scaling, all jobs against one | documents | the extracted modules as files |")
        print("|---|---:|---:|")
        print("| tarnel scan | %.2f | %.2f |" % (one["tarnel scan -j 1"] / one["tarnel scan (all jobs)"],
                                              sources_one / sources_all))
        print("| tarnel extract | %.2f | |" % (one["tarnel extract -j 1"] / one["tarnel extract (all jobs)"]))
    finally:
        if not args.folder:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times the tarnel command beside grep, ripgrep and cat | wc -l, and prints
the ratios it is judged by. bench/cli.sh prepares the inputs and calls it:

    bench/cli_figures.py --tarnel PATH --tree DIR --files LIST --colons FILE
                         --small FILE --parts DIR --results DIR
                         [--words COMMON,RARE] [--patterns P1,P2,P3] [--rounds N]
                         [--jobs N] [--tables grep,patterns,statements,scan,start-up]

Every command is run by hyperfine with its output sent to a pipe
(--output=pipe), never to /dev/null: GNU grep stops reading a file at its
first match when its output is /dev/null. The commands of a table are run
in rounds, each round every command once in a new random order, so that a
busy spell of the machine falls on all of them alike; a table gives each
command's median over the rounds, its spread (lowest and highest), and the
median of the ratios taken within each round. Raw hyperfine results are
kept in the results folder.

Scaling is judged against an ideal split measured in the same rounds: N
one-job runs over N parts of the tree of equal bytes (hard links in
--parts), all at once. Peak memory is the largest resident set the kernel
reports for the process (wait4).

Where the tools count different lines, the count of each and the bytes
beside the word on the lines they disagree on are printed.

Only the standard library is used, besides hyperfine, grep and rg.
"""

import argparse
import collections
import json
import os
import random
import re
import shlex
import statistics
import subprocess
import sys


def hyperfine_round(commands, runs, results, tag):
    """One round: every (name, command) once (or `runs` times), in random
    order; the times of each, in seconds."""
    order = list(commands)
    random.shuffle(order)
    times = {}
    for name, command in order:
        path = os.path.join(results, f"{tag}.json")
        subprocess.run(["hyperfine", "-N", "--runs", str(runs), "--output=pipe", "--style", "none",
                        "--ignore-failure", "--export-json", path, "-n", name, command],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path) as f:
            times[name] = json.load(f)["results"][0]["times"]
    return times


def measure(commands, rounds, results, tag, runs=1):
    """Every command in `rounds` rounds; by name, the list of its round
    figures (the median of the round's runs)."""
    by_name = collections.defaultdict(list)
    for _ in range(rounds):
        for name, times in hyperfine_round(commands, runs, results, tag).items():
            by_name[name].append(statistics.median(times))
    with open(os.path.join(results, f"{tag}.rounds.json"), "w") as f:
        json.dump(by_name, f, indent=1)
    return by_name


def paired(rounds_of, a, b):
    """The ratios a / b of each round: their median, lowest and highest."""
    ratios = [x / y for x, y in zip(rounds_of[a], rounds_of[b])]
    return statistics.median(ratios), min(ratios), max(ratios)


def seconds(t):
    return f"{t * 1000:,.1f} ms" if t < 1 else f"{t:,.3f} s"


def spread(values):
    return f"{seconds(min(values))} – {seconds(max(values))}"


def verdict(ok):
    return "meets" if ok else "**falls short**"


def peak_kib(command):
    """The peak resident set of one run of `command`, its output read from a
    pipe, in KiB."""
    process = subprocess.Popen(shlex.split(command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while process.stdout.read(1 << 16):
        pass
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_maxrss


def counts_by_file(command):
    """FILE:N lines of a counting command as a dict (files of no match left out)."""
    out = subprocess.run(shlex.split(command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    counts = {}
    for line in out.splitlines():
        name, _, number = line.rpartition(b":")
        if name and int(number):
            counts[os.path.normpath(name.decode("latin-1"))] = int(number)
    return counts


def matching_lines(command):
    """FILE:LINE: of a command that prints numbered lines, as a set of
    (file, number), with the text of each line."""
    out = subprocess.run(shlex.split(command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    found = {}
    for line in out.split(b"\n"):
        parts = line.split(b":", 2)
        if len(parts) == 3 and parts[1].isdigit():
            found[(os.path.normpath(parts[0].decode("latin-1")), int(parts[1]))] = parts[2].rstrip(b"\r")
    return found


def neighbours(text, word):
    """The bytes right before and after each occurrence of `word` (any case)
    in `text`: a description of the first occurrence whose neighbours are
    not letters, digits or underscores, which grep -w takes as a word."""
    lowered = text.lower()
    w = word.lower().encode()
    at = lowered.find(w)
    while at >= 0:
        before = text[at - 1:at] if at > 0 else b""
        after = text[at + len(w):at + len(w) + 1]
        if not re.match(rb"[A-Za-z0-9_]", before) and not re.match(rb"[A-Za-z0-9_]", after):
            def show(b):
                return "line end" if not b else repr(b.decode("latin-1"))
            return f"{show(before)} before, {show(after)} after"
        at = lowered.find(w, at + 1)
    return "no whole-word occurrence"


def compare_counts(tarnel, tree, word, files_count):
    """Each tool's count of lines holding `word`, and where they differ why."""
    tools = {
        "tarnel grep -c": f"{tarnel} grep -c --progress never {word} {tree}",
        "rg -wic": f"rg -wic {word} {tree}",
        "grep -rwic": f"grep -rwic {word} {tree}",
    }
    counts = {name: counts_by_file(command) for name, command in tools.items()}
    totals = {name: sum(c.values()) for name, c in counts.items()}
    lines = [f"Lines holding {word!r}: " + ", ".join(f"{name} {total:,}" for name, total in totals.items())]
    skipped = subprocess.run(shlex.split(tools["tarnel grep -c"]), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE).stderr.count(b"binary file skipped")
    if skipped:
        lines.append(f"  tarnel skips {skipped:,} binary files (a zero byte in the first 32 KiB), which grep counts")
    ours = totals["tarnel grep -c"]
    for name, total in totals.items():
        if name == "tarnel grep -c" or total == ours:
            continue
        files = sorted(f for f in set(counts[name]) | set(counts["tarnel grep -c"])
                       if counts[name].get(f, 0) != counts["tarnel grep -c"].get(f, 0))
        theirs_cmd = {"rg -wic": f"rg -win --no-heading {word}", "grep -rwic": f"grep -aHwin {word}"}[name]
        why = collections.Counter()
        for batch in range(0, len(files), 200):
            part = " ".join(shlex.quote(f) for f in files[batch:batch + 200])
            theirs = matching_lines(f"{theirs_cmd} {part}")
            mine = matching_lines(f"{tarnel} grep -Hn --progress never {word} {part}")
            for key in set(theirs) - set(mine):
                why[f"only {name}: " + neighbours(theirs[key], word)] += 1
            for key in set(mine) - set(theirs):
                why[f"only tarnel: " + neighbours(mine[key], word)] += 1
        lines.append(f"  {name} counts {total - ours:+,} lines against tarnel, in {len(files):,} of "
                     f"{files_count:,} files; the lines one tool takes and the other does not, by the bytes "
                     "beside the word:")
        for reason, n in why.most_common(8):
            lines.append(f"    {n:>9,}  {reason}")
        lines.append("  A quote or an apostrophe ends a word for -w, which takes every byte but letters, digits "
                     "and _ as a boundary; a VB token ends only at a space, a tab or an operator, so a word "
                     "against a literal's quote or a comment's apostrophe is no token of its own.")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--tarnel", "--tree", "--files", "--colons", "--small", "--parts", "--results"):
        parser.add_argument(option, required=True)
    parser.add_argument("--words", default="dim,imp")
    # Three shapes: a rare literal before a class, an alternation of common
    # words without a literal both hold, and classes before a short literal.
    parser.add_argument("--patterns", default="Shell\\s*\\(,MsgBox|Debug\\.Print,\\w+\\$\\(")
    parser.add_argument("--tables", default="grep,patterns,statements,scan,start-up",
                        help="which tables to measure, of grep, patterns, statements, scan and start-up")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    tarnel, tree, results = args.tarnel, args.tree, args.results
    common, rare = args.words.split(",")
    patterns = args.patterns.split(",")
    tables = set(args.tables.split(","))
    cores = args.jobs
    short = []

    with open(args.files, "rb") as f:
        files = [p for p in f.read().split(b"\0") if p]
    size = sum(os.path.getsize(p) for p in files)
    line_count = 0
    for path in files:
        with open(path, "rb") as f:
            line_count += f.read().count(b"\n")
    locale = subprocess.run(["locale"], stdout=subprocess.PIPE, text=True).stdout
    ctype = re.search(r'LC_CTYPE="?([^"\n]*)', locale)
    model = ""
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    print(f"Machine: {model}, {cores} cores; load average before the run "
          f"{os.getloadavg()[0]:.1f}")
    print(f"Tree: {len(files):,} files, {line_count:,} lines, {size / 1e6:,.1f} MB; "
          f"user's locale {ctype.group(1) if ctype else '?'}; {args.rounds} rounds\n")

    if "grep" in tables:
        grep_table(args, tarnel, tree, results, common, rare, files, short)
    if "patterns" in tables:
        patterns_table(args, tarnel, tree, results, patterns, short)
    if "statements" in tables:
        statements_table(args, tarnel, tree, results, short)
    if "scan" in tables:
        scan_table(args, tarnel, tree, results, cores, short)
    if "start-up" in tables:
        start_up_table(args, tarnel, results, short)

    if short:
        print("Falling short:")
        for line in short:
            print(f"- {line}")
    else:
        print("Every figure meets its mark.")
    return 0


def grep_table(args, tarnel, tree, results, common, rare, files, short):
    """grep -c beside rg and grep, for a common and a rare word."""
    print("#### tarnel grep -c beside rg and grep\n")
    print("| word | command | median | spread | tarnel grep -c / command | mark | |")
    print("|---|---|---:|---|---:|---|---|")
    for word in (common, rare):
        commands = [
            ("tarnel grep -c", f"{tarnel} grep -c --progress never {word} {tree}"),
            ("tarnel grep -c -j 1", f"{tarnel} grep -c --progress never -j 1 {word} {tree}"),
            ("rg -wic", f"rg -wic {word} {tree}"),
            ("rg -wic -j 1", f"rg -wic -j 1 {word} {tree}"),
            ("grep -rwic", f"grep -rwic {word} {tree}"),
            ("LC_ALL=C grep -rwic", f"env LC_ALL=C grep -rwic {word} {tree}"),
        ]
        r = measure(commands, args.rounds, results, f"grep-{word}")
        marks = {"rg -wic": 1.0, "LC_ALL=C grep -rwic": 0.5}
        for name, _ in commands:
            if name == "tarnel grep -c":
                print(f"| {word} | {name} | {seconds(statistics.median(r[name]))} | {spread(r[name])} | 1.00 | | |")
                continue
            mine = "tarnel grep -c -j 1" if name == "rg -wic -j 1" else "tarnel grep -c"
            ratio, low, high = paired(r, mine, name)
            mark = marks.get(name)
            judged = ""
            if mark is not None:
                judged = verdict(ratio <= mark)
                if ratio > mark:
                    short.append(f"tarnel grep -c {word}: {ratio:.2f}x {name} (at most {mark})")
            label = f"{ratio:.2f} ({low:.2f}–{high:.2f})" + (" (-j 1 each)" if mine != "tarnel grep -c" else "")
            print(f"| {word} | {name} | {seconds(statistics.median(r[name]))} | {spread(r[name])} | {label} | "
                  f"{'at most ' + str(mark) if mark is not None else ''} | {judged} |")
    print()
    for word in (common, rare):
        for line in compare_counts(tarnel, tree, word, len(files)):
            print(line)
    print()


def patterns_table(args, tarnel, tree, results, patterns, short):
    """grep -c -E beside rg -ic -e for patterns of three shapes, and --code -E beside -E."""
    print("#### tarnel grep -c -E beside rg -ic -e, and --code beside it\n")
    print("| pattern | command | median | spread | tarnel grep -c -E / command | mark | | lines |")
    print("|---|---|---:|---|---:|---|---|---:|")
    for index, pattern in enumerate(patterns):
        quoted = shlex.quote(pattern)
        commands = [
            ("tarnel grep -c -E", f"{tarnel} grep -c --progress never -E {quoted} {tree}"),
            ("rg -ic -e", f"rg -ic -e {quoted} {tree}"),
            ("tarnel grep -c --code -E", f"{tarnel} grep -c --progress never --code -E {quoted} {tree}"),
        ]
        lines = {name: sum(counts_by_file(command).values()) for name, command in commands}
        r = measure(commands, args.rounds, results, f"pattern-{index}")
        for name, _ in commands:
            median = seconds(statistics.median(r[name]))
            if name == "tarnel grep -c -E":
                print(f"| `{pattern}` | {name} | {median} | {spread(r[name])} | 1.00 | | | {lines[name]:,} |")
                continue
            if name == "rg -ic -e":
                ratio, low, high = paired(r, "tarnel grep -c -E", name)
                mark = 1.0
                label = f"{ratio:.2f} ({low:.2f}–{high:.2f})"
            else:
                # --code beside the plain search: its time over the plain one's.
                ratio, low, high = paired(r, name, "tarnel grep -c -E")
                mark = 1.5
                label = f"{ratio:.2f} ({low:.2f}–{high:.2f}) (--code / plain)"
            ok = ratio <= mark
            if not ok:
                short.append(f"{name} `{pattern}`: {ratio:.2f} (at most {mark})")
            print(f"| `{pattern}` | {name} | {median} | {spread(r[name])} | {label} | at most {mark} | {verdict(ok)} "
                  f"| {lines[name]:,} |")
    print()


def statements_table(args, tarnel, tree, results, short):
    """statements -c on one job beside cat | wc -l."""
    print("#### tarnel statements -c -j 1 beside cat | wc -l\n")
    print("| input | command | median | spread | tarnel / cat \\| wc -l | mark | |")
    print("|---|---|---:|---|---:|---|---|")
    for label, target, listing, mark in (("tree", tree, f"xargs -0 -a {args.files} cat", 1.0),
                                         ("60,000-byte colon lines", args.colons, f"cat {args.colons}", 2.0)):
        commands = [
            ("tarnel", f"{tarnel} statements -c --total --progress never -j 1 {target}"),
            ("cat | wc -l", f"bash -c {shlex.quote(listing + ' | wc -l')}"),
        ]
        r = measure(commands, args.rounds, results, f"statements-{label.split()[0]}")
        ratio, low, high = paired(r, "tarnel", "cat | wc -l")
        ok = ratio <= mark
        if not ok:
            short.append(f"statements -c -j 1 on the {label}: {ratio:.2f}x cat | wc -l (at most {mark})")
        print(f"| {label} | tarnel statements -c -j 1 | {seconds(statistics.median(r['tarnel']))} | "
              f"{spread(r['tarnel'])} | {ratio:.2f} ({low:.2f}–{high:.2f}) | at most {mark:g} | {verdict(ok)} |")
        print(f"| {label} | cat \\| wc -l | {seconds(statistics.median(r['cat | wc -l']))} | "
              f"{spread(r['cat | wc -l'])} | 1.00 | | |")
    print()


def scan_table(args, tarnel, tree, results, cores, short):
    """scan with more jobs, beside the ideal split of the same jobs."""
    job_counts = [j for j in (2, 4, cores) if j <= cores]
    job_counts = sorted(set(job_counts))
    commands = [("scan -j 1", f"{tarnel} scan --progress never -j 1 {tree}")]
    for jobs in job_counts:
        commands.append((f"scan -j {jobs}", f"{tarnel} scan --progress never -j {jobs} {tree}"))
        split = f"for p in {args.parts}/{jobs}/*; do {tarnel} scan --progress never -j 1 \"$p\" & done; wait"
        commands.append((f"ideal {jobs}", f"bash -c {shlex.quote(split)}"))
    r = measure(commands, max(3, args.rounds - 2), results, "scan")
    print("#### tarnel scan: more jobs beside one, and beside an ideal split\n")
    print("Ideal split: N one-job scans over N parts of the tree of equal bytes, all at once.\n")
    print("| jobs | scan | ideal split | speed-up over one job | ideal's speed-up | scan / ideal | at least 0.85 "
          "| speed-up / jobs | at least 0.7 |")
    print("|---:|---:|---:|---:|---:|---:|---|---:|---|")
    one = statistics.median(r["scan -j 1"])
    print(f"| 1 | {seconds(one)} ({spread(r['scan -j 1'])}) | | 1.00 | | | | | |")
    for jobs in job_counts:
        scan = r[f"scan -j {jobs}"]
        ideal = r[f"ideal {jobs}"]
        speed = statistics.median([a / b for a, b in zip(r["scan -j 1"], scan)])
        ideal_speed = statistics.median([a / b for a, b in zip(r["scan -j 1"], ideal)])
        against, low, high = paired(r, f"ideal {jobs}", f"scan -j {jobs}")
        per_job = speed / jobs
        judged = jobs == cores
        if judged and against < 0.85:
            short.append(f"scan -j {jobs}: {against:.2f} of the ideal split's speed (at least 0.85)")
        if judged and per_job < 0.7:
            short.append(f"scan -j {jobs}: {per_job:.2f} x jobs over one job (at least 0.7)")
        print(f"| {jobs} | {seconds(statistics.median(scan))} ({spread(scan)}) | {seconds(statistics.median(ideal))} "
              f"({spread(ideal)}) | {speed:.2f} | {ideal_speed:.2f} | {against:.2f} ({low:.2f}–{high:.2f}) | "
              f"{verdict(against >= 0.85) if judged else ''} | {per_job:.2f} | {verdict(per_job >= 0.7) if judged else ''} |")
    print()

    peaks = {}
    for jobs in (1, cores):
        peaks[jobs] = max(peak_kib(f"{tarnel} scan --progress never -j {jobs} {tree}") for _ in range(3))
    allowed = 1.5 * peaks[1] + 4096 * cores
    ok = peaks[cores] <= allowed
    if not ok:
        short.append(f"scan -j {cores} peak memory {peaks[cores] / 1024:.1f} MiB (at most {allowed / 1024:.1f})")
    print(f"Peak memory of scan: {peaks[1] / 1024:.1f} MiB with one job, {peaks[cores] / 1024:.1f} MiB with "
          f"{cores}; at most 1.5 x one job's + 4 MiB a worker = {allowed / 1024:.1f} MiB: {verdict(ok)}\n")


def start_up_table(args, tarnel, results, short):
    """Start-up on one small file."""
    commands = [
        ("tarnel scan -j 1", f"{tarnel} scan --progress never -j 1 {args.small}"),
        ("tarnel grep -c", f"{tarnel} grep -c --progress never dim {args.small}"),
        ("tarnel statements -c", f"{tarnel} statements -c --progress never {args.small}"),
        ("grep -c", f"grep -wic dim {args.small}"),
    ]
    r = measure(commands, args.rounds, results, "start-up", runs=30)
    print("#### Start-up: one small file\n")
    print("| command | median | spread | command / grep -c | at most 2 | |")
    print("|---|---:|---|---:|---|---|")
    for name, _ in commands:
        if name == "grep -c":
            print(f"| {name} | {seconds(statistics.median(r[name]))} | {spread(r[name])} | 1.00 | | |")
            continue
        ratio, low, high = paired(r, name, "grep -c")
        ok = ratio <= 2
        if not ok:
            short.append(f"start-up of {name}: {ratio:.2f}x grep -c (at most 2)")
        print(f"| {name} | {seconds(statistics.median(r[name]))} | {spread(r[name])} | "
              f"{ratio:.2f} ({low:.2f}–{high:.2f}) | at most 2 | {verdict(ok)} |")
    print()


if __name__ == "__main__":
    sys.exit(main())

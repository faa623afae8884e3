#!/usr/bin/env python3
"""Runs the routine benchmarks once and prints the ratios they are judged by.

    bench/ratios.py BENCH_BINARY [--repetitions N] [--min-time S] [--json OUT]
    bench/ratios.py --from-json RESULTS.json

Every figure is a ratio of two benchmarks of the same run, so it holds on a
shared, noisy machine where absolute times do not. With repetitions, each
benchmark's median is used. Printed as Markdown tables:

  typical lines   export time per call / its host round trip   (at most 2)
  64 KiB          byte-wise loop time / export time             (at least 4)
  HASTOKEN        PCRE2 with JIT time / HASTOKEN time           (above 1)
  floor           export time / memchr over the same bytes      (for reading)

DISKROOM's round trip is its host service and the statvfs call it cannot
avoid; the fitting of free bytes below 2^31 into the free-space fields is
measured by free_space_bench, run when it lies beside the binary.

Only the standard library is used.
"""

import argparse
import json
import os
import platform
import subprocess
import sys

# The exports that take strings, in ordinal order, with the inputs measured.
LINE_EXPORTS = ["INSTRB", "GETSTATEMENTS", "NSTATEMENTS", "HASTOKEN", "NEXTID", "EXPANDTABS", "NOCOMMENT",
                "INQUOTES", "INCOUNT", "PARSESTRING"]
PATH_EXPORTS = ["NO_SLASH", "ADD_SLASH"]
ORDINAL_ORDER = ["WEP", "FINDEXACT", "INSTRB", "GETSTATEMENTS", "NSTATEMENTS", "HASTOKEN", "RCASE", "NEXTID",
                 "NO_SLASH", "ADD_SLASH", "EXPANDTABS", "NOCOMMENT", "INQUOTES", "INCOUNT", "SETUSERCOUNT",
                 "DISKROOM", "PARSESTRING"]
# The exports whose work is a scan over the line: judged against their
# byte-wise loops on 64 KiB. The walking ones are measured both per step of a
# walk over the long line and on one long token or field.
SCANNING = [("FINDEXACT", "64k"), ("INSTRB", "64k"), ("GETSTATEMENTS", "64k"), ("NSTATEMENTS", "64k"),
            ("HASTOKEN", "64k"), ("NEXTID", "64k"), ("NEXTID", "64k_literal"), ("EXPANDTABS", "64k"),
            ("NOCOMMENT", "64k"), ("INQUOTES", "64k"), ("INCOUNT", "64k"), ("PARSESTRING", "64k"),
            ("PARSESTRING", "64k_one_field")]
COPYING = [("NO_SLASH", "64k"), ("ADD_SLASH", "64k")]

TYPICAL_LIMIT = 2.0
BYTEWISE_LIMIT = 4.0


def run(binary, repetitions, min_time, keep):
    command = [binary, "--benchmark_format=json", f"--benchmark_min_time={min_time}"]
    if repetitions > 1:
        # Repetitions in random order, so that a busy spell of the machine
        # falls on every benchmark alike rather than on a few.
        command += [f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
                    "--benchmark_enable_random_interleaving=true"]
    result = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    if keep:
        with open(keep, "w") as out:
            out.write(result.stdout)
    return json.loads(result.stdout)


def fitting_binary(binary):
    """The free-space fitting benchmark built beside the routines, if any."""
    path = os.path.join(os.path.dirname(binary), "free_space_bench")
    return path if os.access(path, os.X_OK) else None


def times(results):
    """Nanoseconds per iteration by benchmark name: the median when the run
    has aggregates, else the mean of the runs of that name."""
    medians = {}
    runs = {}
    for b in results["benchmarks"]:
        unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b["real_time"] * unit
        else:
            runs.setdefault(name, []).append(b["real_time"] * unit)
    found = {name: sum(v) / len(v) for name, v in runs.items()}
    found.update(medians)
    return found


def ns(value):
    return f"{value:,.1f} ns" if value < 10000 else f"{value / 1000:,.1f} µs"


def verdict(ok):
    return "meets" if ok else "**falls short**"


def machine(results):
    context = results.get("context", {})
    model = ""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (f"{model or platform.processor()}, {context.get('num_cpus', '?')} CPUs at "
            f"{context.get('mhz_per_cpu', '?')} MHz, {platform.system()} {platform.release()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?")
    parser.add_argument("--from-json", help="read the results of an earlier run instead of running")
    parser.add_argument("--json", help="also keep the raw results in this file")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.2")
    args = parser.parse_args()
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
    elif args.binary:
        results = run(args.binary, args.repetitions, args.min_time, args.json)
        fitting = fitting_binary(args.binary)
        if fitting:
            results["benchmarks"] += run(fitting, args.repetitions, args.min_time, None)["benchmarks"]
            if args.json:
                with open(args.json, "w") as out:
                    json.dump(results, out, indent=2)
    else:
        parser.error("give the benchmark binary or --from-json")
    t = times(results)
    short = []

    print(f"Machine: {machine(results)}\n")

    print("### Typical lines: time per call against the host round trip\n")
    print("| export | time per call | round trip | ratio | at most 2 | byte-wise loop |")
    print("|---|---:|---:|---:|---|---:|")
    for export in ORDINAL_ORDER:
        call = t.get(f"BM_{export}/typical")
        if call is None:
            continue
        if export in ("WEP", "RCASE", "SETUSERCOUNT"):
            base_name = "BM_RoundTrip_Call/typical"  # these use no host service at all
        else:
            base_name = f"BM_RoundTrip_{export}/typical"
        base = t[base_name]
        ratio = call / base
        ok = ratio <= TYPICAL_LIMIT
        if not ok:
            short.append(f"typical {export}: {ratio:.2f}x its round trip")
        loop = t.get(f"BM_{export}_bytewise/typical")
        print(f"| {export} | {ns(call)} | {ns(base)} | {ratio:.2f} | {verdict(ok)} | {ns(loop) if loop else ''} |")
    extras = [("SETUSERCOUNT", "BM_AtomicAdd/typical", "one atomic add on a count of this process"),
              ("DISKROOM", "BM_statvfs/typical", "statvfs alone")]
    for export, base_name, what in extras:
        if f"BM_{export}/typical" in t and base_name in t:
            print(f"\n{export} against {what}: {t[f'BM_{export}/typical'] / t[base_name]:.2f} "
                  f"({ns(t[f'BM_{export}/typical'])} against {ns(t[base_name])})")
    fits = [(kind, t[f"BM_FitFreeSpace/{kind}"]) for kind in ("exact", "inexact", "mixed")
            if f"BM_FitFreeSpace/{kind}" in t]
    if fits:
        print("\nDISKROOM's fitting of free bytes below 2^31 into the fields: "
              + ", ".join(f"{kind} {ns(value)}" for kind, value in fits))

    print("\n### 64 KiB lines: byte-wise loop against the export\n")
    print("| export | input | export | byte-wise | byte-wise / export | at least 4 | round trip |")
    print("|---|---|---:|---:|---:|---|---:|")
    for export, size in SCANNING + COPYING:
        call = t.get(f"BM_{export}/{size}")
        loop = t.get(f"BM_{export}_bytewise/{size}")
        if call is None or loop is None:
            continue
        ratio = loop / call
        judged = (export, size) in SCANNING
        ok = ratio >= BYTEWISE_LIMIT
        if judged and not ok:
            short.append(f"64k {export} ({size}): byte-wise loop only {ratio:.2f}x slower")
        base = t.get(f"BM_RoundTrip_{export}/{size}")
        print(f"| {export} | {size} | {ns(call)} | {ns(loop)} | {ratio:.2f} | "
              f"{verdict(ok) if judged else 'copies only, not judged'} | {ns(base) if base else ''} |")

    print("\n### 4 KiB lines: byte-wise loop against the export\n")
    print("| export | export | byte-wise | byte-wise / export |")
    print("|---|---:|---:|---:|")
    for export in ["FINDEXACT"] + LINE_EXPORTS + PATH_EXPORTS:
        call = t.get(f"BM_{export}/4k")
        loop = t.get(f"BM_{export}_bytewise/4k")
        if call is not None and loop is not None:
            print(f"| {export} | {ns(call)} | {ns(loop)} | {loop / call:.2f} |")

    print("\n### HASTOKEN against PCRE2 with JIT (same word, case-insensitive, same boundaries)\n")
    print("| input | HASTOKEN | PCRE2 JIT | PCRE2 / HASTOKEN |")
    print("|---|---:|---:|---:|")
    for size in ["typical", "4k", "64k"]:
        ours = t.get(f"BM_HASTOKEN/{size}")
        theirs = t.get(f"BM_HASTOKEN_pcre2jit/{size}")
        if ours is None or theirs is None:
            continue
        if size == "64k" and theirs <= ours:
            short.append(f"HASTOKEN 64k not faster than PCRE2 ({theirs / ours:.2f})")
        print(f"| {size} | {ns(ours)} | {ns(theirs)} | {theirs / ours:.2f} |")

    print("\n### 64 KiB lines: the export against memchr over the same bytes (the floor of one pass)\n")
    print("| export | export / memchr |")
    print("|---|---:|")
    floor = t.get("BM_memchr/64k")
    for export in LINE_EXPORTS:
        call = t.get(f"BM_{export}/64k")
        if floor and call and export not in ("NEXTID", "PARSESTRING"):
            print(f"| {export} | {call / floor:.1f} |")

    print()
    if short:
        print("Falling short:")
        for s in short:
            print(f"- {s}")
    else:
        print("Every figure meets its mark.")
    return 0


if __name__ == "__main__":
    sys.exit(main())

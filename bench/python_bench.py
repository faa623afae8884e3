#!/usr/bin/env python3
"""Times the Python package beside its baselines, in one run.

    bench/python_bench.py [--build DIR] [--megabytes N] [--rounds N] [--json FILE]

Three comparisons, each the median of --rounds rounds run interleaved:

1. One call per line: tarnel.strip_comment on typical lines against the
   same NOCOMMENT call through a ctypes host written from the C header (the
   glue a Python user writes without the package).
2. A buffer of --megabytes MB of generated VB source (bench/make-tree's
   files, joined) in memory: tarnel.strip_comments and
   tarnel.statement_counts against `tarnel strip -j 1` and
   `tarnel statements -c -j 1` on a file of the same bytes, their output read
   through a pipe (never /dev/null), start-up included.
3. The same buffer through the plain Python loop a user would otherwise
   write, line.split(b"'")[0] on every line: the wrong rule (it cuts inside
   literals and knows no Rem), but the figure such a user pays.
4. The buffer's eight eighths through tarnel.strip_comments on eight
   threads at once against one after the other.

The package is taken from DIR/python (the build tree), the command from
DIR/cli/tarnel; DIR defaults to build-bench, which bench/run builds, or
build. Needs only the standard library.
"""

import argparse
import ctypes
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def generated_files(megabytes, seed):
    """The contents of the files of a tree bench/make-tree writes, in order."""
    with tempfile.TemporaryDirectory() as tree:
        subprocess.run([sys.executable, str(HERE / "make-tree"), tree + "/t", "--size", str(megabytes), "--seed",
                        str(seed)], check=True, stdout=subprocess.DEVNULL)
        return [path.read_bytes() for path in sorted(pathlib.Path(tree).rglob("*")) if path.is_file()]


def typical_lines(count, seed):
    """Lines with the shape of VB source, in a fixed random order."""
    lines = [line for data in generated_files(2, seed) for line in data.splitlines() if len(line) <= 65535]
    random.Random(seed).shuffle(lines)
    return lines[:count]


def make_buffer(megabytes, seed):
    """About `megabytes` MB of VB source: a 10 MB tree's files joined,
    repeated."""
    ten = b"".join(data if data.endswith(b"\n") else data + b"\r\n" for data in generated_files(10, seed))
    copies = max(1, round(megabytes * 1_000_000 / len(ten)))
    return ten * copies


class CtypesHost:
    """A host from the C header alone, as a Python user writes it: strings as
    small C structs, the services as ctypes callbacks."""

    def __init__(self, library_path):
        self.library = library = ctypes.CDLL(library_path)
        u8p = ctypes.POINTER(ctypes.c_uint8)

        class StringVar(ctypes.Structure):
            _fields_ = [("length", ctypes.c_uint16), ("bytes", u8p)]

        self.StringVar = StringVar
        length_fn = ctypes.CFUNCTYPE(ctypes.c_uint16, ctypes.c_void_p, ctypes.c_void_p)
        bytes_fn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint16))
        temp_fn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, u8p, ctypes.c_uint16)
        element_fn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int16,
                                      ctypes.POINTER(ctypes.c_int16))
        assign_fn = ctypes.CFUNCTYPE(ctypes.c_int16, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), u8p,
                                     ctypes.c_uint16)

        class Services(ctypes.Structure):
            _fields_ = [("context", ctypes.c_void_p), ("HostStrLen", length_fn), ("HostStrBytes", bytes_fn),
                        ("HostStrCStr", bytes_fn), ("HostStrMakeTemp", temp_fn),
                        ("HostArrayElement", element_fn), ("HostStrAssign", assign_fn)]

        self.vars = {}
        self.empty = (ctypes.c_uint8 * 1)(0)

        def str_len(_context, handle):
            return self.vars[handle][0].length if handle else 0

        def str_bytes(_context, handle, length):
            if not handle:
                length[0] = 0
                return ctypes.addressof(self.empty)
            var = self.vars[handle][0]
            length[0] = var.length
            return ctypes.cast(var.bytes, ctypes.c_void_p).value

        def make_temp(_context, data, length):
            return self.new(ctypes.string_at(data, length) if data else b"\0" * length)

        self.services = Services(None, length_fn(str_len), bytes_fn(str_bytes), bytes_fn(str_bytes),
                                 temp_fn(make_temp), element_fn(lambda *a: None), assign_fn(lambda *a: -1))
        library.tarnel_set_thread_host.argtypes = [ctypes.POINTER(Services)]
        library.NOCOMMENT.restype = ctypes.c_void_p
        library.NOCOMMENT.argtypes = [ctypes.c_void_p]

    def new(self, data):
        buffer = ctypes.create_string_buffer(data, len(data) + 1)
        var = self.StringVar(len(data), ctypes.cast(buffer, ctypes.POINTER(ctypes.c_uint8)))
        address = ctypes.addressof(var)
        self.vars[address] = (var, buffer)
        return address

    def strip_comment(self, line):
        self.library.tarnel_set_thread_host(self.services)
        handle = self.new(line)
        result = self.library.NOCOMMENT(handle)
        text = None
        if result:
            var = self.vars.pop(result)[0]
            text = ctypes.string_at(var.bytes, var.length)
        del self.vars[handle]
        return text


def run_command(command):
    """Wall time of a command whose output is read through a pipe."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    elapsed = time.perf_counter() - start
    return elapsed, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=None)
    parser.add_argument("--megabytes", type=float, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", default=None, help="also write the figures to this file")
    arguments = parser.parse_args()
    build = pathlib.Path(arguments.build or next(
        (d for d in ("build-bench", "build") if (ROOT / d / "python" / "tarnel").is_dir()), "build"))
    if not build.is_absolute():
        build = ROOT / build
    sys.path.insert(0, str(build / "python"))
    import tarnel

    command = str(build / "cli" / "tarnel")
    lines = typical_lines(4096, 15)
    ctypes_host = CtypesHost(tarnel.library_path)
    for line in lines:  # both hosts agree before anything is timed
        assert ctypes_host.strip_comment(line) == tarnel.strip_comment(line), line

    data = make_buffer(arguments.megabytes, 15)
    folder = tempfile.mkdtemp(prefix="tarnel-python-bench-")
    path = os.path.join(folder, "all.bas")
    with open(path, "wb") as file:
        file.write(data)
    try:
        stripped = tarnel.strip_comments(data)
        counts = tarnel.statement_counts(data)
        assert run_command([command, "strip", "-j", "1", path])[1] == stripped
        assert int(run_command([command, "statements", "-c", "-j", "1", path])[1]) == sum(counts)

        def per_line_package():
            start = time.perf_counter()
            for line in lines:
                tarnel.strip_comment(line)
            return (time.perf_counter() - start) / len(lines)

        def per_line_ctypes():
            start = time.perf_counter()
            for line in lines:
                ctypes_host.strip_comment(line)
            return (time.perf_counter() - start) / len(lines)

        def timed(call, *args):
            start = time.perf_counter()
            call(*args)
            return time.perf_counter() - start

        # Eight parts of the buffer cut at line ends, for the threads.
        parts, at = [], 0
        for index in range(1, 9):
            end = len(data) if index == 8 else data.index(b"\n", len(data) * index // 8) + 1
            parts.append(data[at:end])
            at = end

        def parts_in_turn():
            start = time.perf_counter()
            for part in parts:
                tarnel.strip_comments(part)
            return time.perf_counter() - start

        def parts_on_threads():
            threads = [threading.Thread(target=tarnel.strip_comments, args=(part,)) for part in parts]
            start = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            return time.perf_counter() - start

        def naive():
            start = time.perf_counter()
            b"\n".join(line.split(b"'")[0] for line in data.split(b"\n"))
            return time.perf_counter() - start

        measures = {
            "per_line_package": per_line_package,
            "per_line_ctypes": per_line_ctypes,
            "strip_comments": lambda: timed(tarnel.strip_comments, data),
            "tarnel_strip": lambda: run_command([command, "strip", "-j", "1", path])[0],
            "statement_counts": lambda: timed(tarnel.statement_counts, data),
            "tarnel_statements_c": lambda: run_command([command, "statements", "-c", "-j", "1", path])[0],
            "naive_split_loop": naive,
            "eighths_in_turn": parts_in_turn,
            "eighths_on_8_threads": parts_on_threads,
        }
        times = {name: [] for name in measures}
        order = list(measures)
        shuffle = random.Random(1)
        for _ in range(arguments.rounds):
            shuffle.shuffle(order)
            for name in order:
                times[name].append(measures[name]())
    finally:
        os.remove(path)
        os.rmdir(folder)

    median = {name: statistics.median(values) for name, values in times.items()}
    megabytes = len(data) / 1e6
    rows = [
        ("strip_comment, one typical line", "%.0f ns" % (median["per_line_package"] * 1e9),
         "ctypes host: %.0f ns" % (median["per_line_ctypes"] * 1e9),
         median["per_line_ctypes"] / median["per_line_package"], "at least 10x faster"),
        ("strip_comments, %.0f MB" % megabytes, "%.3f s" % median["strip_comments"],
         "tarnel strip -j 1: %.3f s" % median["tarnel_strip"],
         median["strip_comments"] / median["tarnel_strip"], "at most 1.5x the command's time"),
        ("statement_counts, %.0f MB" % megabytes, "%.3f s" % median["statement_counts"],
         "tarnel statements -c -j 1: %.3f s" % median["tarnel_statements_c"],
         median["statement_counts"] / median["tarnel_statements_c"], "at most 1.5x the command's time"),
        ("strip_comments, %.0f MB" % megabytes, "%.3f s" % median["strip_comments"],
         "line.split(b\"'\")[0] loop: %.3f s" % median["naive_split_loop"],
         median["naive_split_loop"] / median["strip_comments"], "(the loop's time over the package's)"),
        ("strip_comments, 8 eighths on 8 threads", "%.3f s" % median["eighths_on_8_threads"],
         "one after the other: %.3f s" % median["eighths_in_turn"],
         median["eighths_in_turn"] / median["eighths_on_8_threads"], "(speed-up: the lock is released)"),
    ]
    print("Python %s, %s; %d lines of %.0f bytes on average; %.1f MB buffer; median of %d rounds"
          % (sys.version.split()[0], tarnel.library_path, len(lines), sum(map(len, lines)) / len(lines),
             megabytes, arguments.rounds))
    print()
    print("| call | package | baseline | ratio | mark |")
    print("|---|---:|---:|---:|---|")
    for what, ours, theirs, ratio, mark in rows:
        print("| %s | %s | %s | %.2f | %s |" % (what, ours, theirs, ratio, mark))
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as out:
            json.dump({"median_seconds": median, "spread": {n: [min(v), max(v)] for n, v in times.items()},
                       "bytes": len(data), "lines": len(lines)}, out, indent=2)


if __name__ == "__main__":
    main()

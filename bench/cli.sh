#!/usr/bin/env bash
# Times the tarnel command on a generated tree of VB source beside the
# standard tools and prints the ratios it is judged by (bench/cli_figures.py
# runs the commands and writes the tables):
#   tarnel grep -c WORD        against rg -wic, grep -rwic in the user's
#                              locale and under LC_ALL=C, for a common and a
#                              rare word; all jobs and one job
#   tarnel grep -c -E PATTERN  against rg -ic -e PATTERN for patterns of three
#                              shapes, and with --code against itself
#   tarnel statements -c -j 1  against cat | wc -l, on the tree and on lines
#                              of 60,000 bytes full of colons
#   tarnel scan                with 1, 2, 4 and every core's jobs, against one
#                              job and against an ideal split of as many jobs
#   start-up                   on one small file, against grep -c
#
#   bench/cli.sh [BUILD_DIR]
#
# BUILD_DIR (default build-bench) is configured as a Release build when it
# has none, and the command is built in it. The tree is generated once by
# bench/make-tree and kept while its size and seed stay the same:
#   TARNEL_BENCH_MB      how many megabytes (default 200)
#   TARNEL_BENCH_SEED    the generator's seed (default 1)
#   TARNEL_BENCH_TREE    where (default /tmp/tarnel-bench/vb-MBMB-seedSEED;
#                        never commit it)
#   TARNEL_BENCH_WORDS   the common and the rare word (default dim,imp)
#   TARNEL_BENCH_PATTERNS  the patterns, separated by commas (default
#                        Shell\s*\(,MsgBox|Debug\.Print,\w+\$\()
#   TARNEL_BENCH_TABLES  which tables (default all: grep,patterns,statements,
#                        scan,start-up)
#   TARNEL_BENCH_ROUNDS  rounds of every command (default 7)
# Every command runs once before it is timed, so the tree is read from the
# page cache: the figures are of the programs, not of the disk. Every
# command's output goes to a pipe. The inputs made besides the tree (the
# colon lines, the small file, the parts of the ideal split as hard links)
# and the raw results are kept next to the tree, in TREE.results/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
megabytes=${TARNEL_BENCH_MB:-200}
seed=${TARNEL_BENCH_SEED:-1}
tree=${TARNEL_BENCH_TREE:-/tmp/tarnel-bench/vb-${megabytes}MB-seed${seed}}
words=${TARNEL_BENCH_WORDS:-dim,imp}
rounds=${TARNEL_BENCH_ROUNDS:-7}
patterns=${TARNEL_BENCH_PATTERNS:-'Shell\s*\(,MsgBox|Debug\.Print,\w+\$\('}
tables=${TARNEL_BENCH_TABLES:-grep,patterns,statements,scan,start-up}
cores=$(nproc)
results="$tree.results"

scripts/setup
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DTARNEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tarnel_cli >/dev/null
tarnel="$(pwd)/$build/cli/tarnel"

marker="$tree/.made-$megabytes-MB-seed-$seed"
if [[ ! -f $marker ]]; then
  if [[ -d $tree ]] && [[ -n $(ls -A "$tree") ]]; then
    if ! compgen -G "$tree/.made-*" >/dev/null; then
      echo "cli.sh: $tree holds files this script did not make; set TARNEL_BENCH_TREE" >&2
      exit 2
    fi
    rm -rf "$tree" "$results"
  fi
  mkdir -p "$(dirname "$tree")"
  bench/make-tree "$tree" --size "$megabytes" --seed "$seed"
  touch "$marker"
fi
mkdir -p "$results"
find "$tree" -type f ! -name '.made-*' -print0 | sort -z >"$results/files"

# Lines of 60,000 bytes of short statements joined by colons, with literals
# holding colons, and no colon, spaces and colon in a row.
if [[ ! -f $results/colons.bas ]]; then
  python3 - "$results/colons.bas" <<'PY'
import random, sys
rng = random.Random(1)
parts = ["a = 1", "b$ = \"x:y\"", "Call c", "d = d + 1", "e:", "f = \"\"\"q\"\"\"", "g"]
with open(sys.argv[1], "w", newline="") as out:
    for _ in range(400):
        line = ""
        while len(line) < 60000:
            line += rng.choice(parts) + rng.choice([":", ": "])
        out.write(line[:60000].rstrip() + "\r\n")
PY
fi
printf 'Attribute VB_Name = "Small"\r\nOption Explicit\r\nDim total As Long\r\nSub Add(ByVal n As Long): total = total + n: End Sub\r\n' \
  >"$results/small.bas"

# The parts of the ideal split: for N jobs, N folders of hard links to the
# tree's files, of about equal bytes (the largest file first, each into the
# part with the fewest bytes so far).
if [[ ! -f $results/parts/.made ]]; then
  rm -rf "$results/parts"
  python3 - "$results/files" "$results/parts" "$tree" "$cores" <<'PY'
import os, sys
listing, parts, tree, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with open(listing, "rb") as f:
    files = [p.decode() for p in f.read().split(b"\0") if p]
files.sort(key=lambda p: -os.path.getsize(p))
for jobs in sorted({j for j in (2, 4, cores) if j <= cores}):
    sizes = [0] * jobs
    for path in files:
        part = sizes.index(min(sizes))
        sizes[part] += os.path.getsize(path)
        target = os.path.join(parts, str(jobs), "part%02d" % part, os.path.relpath(path, tree))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.link(path, target)
open(os.path.join(parts, ".made"), "w").close()
PY
fi

# Once each, so that every file is in the page cache.
xargs -0 -a "$results/files" cat >/dev/null
"$tarnel" scan --progress never "$tree" >/dev/null

exec python3 bench/cli_figures.py --tarnel "$tarnel" --tree "$tree" --files "$results/files" \
  --colons "$results/colons.bas" --small "$results/small.bas" --parts "$results/parts" \
  --results "$results" --words "$words" --patterns "$patterns" --tables "$tables" --rounds "$rounds" --jobs "$cores"

#!/usr/bin/env bash
# Times the tarnel command on a generated tree of VB source beside the
# standard tools, with hyperfine, and prints the ratios:
#   tarnel grep -c WORD              against grep -rwic WORD (all jobs, one job)
#   tarnel statements -c --total -j 1  against wc -l on the same files
#   tarnel scan with 1, 2, 4 and every core's job, against one job
#
#   bench/cli.sh [BUILD_DIR]
#
# BUILD_DIR (default build-bench) is configured as a Release build when it
# has none, and the command is built in it. The tree is generated once by
# bench/make-tree and kept while its size and seed stay the same:
#   TARNEL_BENCH_MB    how many megabytes (default 200)
#   TARNEL_BENCH_SEED  the generator's seed (default 1)
#   TARNEL_BENCH_TREE  where (default /tmp/tarnel-bench/vb-MBMB-seedSEED;
#                      never commit it)
#   TARNEL_BENCH_WORD  the word to look for (default total)
#   TARNEL_BENCH_RUNS  hyperfine runs per command (default 5)
# Each command runs once before it is timed, so the tree is read from the page
# cache: the figures are of the programs, not of the disk. Raw hyperfine
# results are kept next to the tree, in TREE.results/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
megabytes=${TARNEL_BENCH_MB:-200}
seed=${TARNEL_BENCH_SEED:-1}
tree=${TARNEL_BENCH_TREE:-/tmp/tarnel-bench/vb-${megabytes}MB-seed${seed}}
word=${TARNEL_BENCH_WORD:-total}
runs=${TARNEL_BENCH_RUNS:-5}
cores=$(nproc)
results="$tree.results"

scripts/setup
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DTARNEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tarnel_cli >/dev/null
tarnel="$build/cli/tarnel"

marker="$tree/.made-$megabytes-MB-seed-$seed"
if [[ ! -f $marker ]]; then
  if [[ -d $tree ]] && [[ -n $(ls -A "$tree") ]]; then
    if ! compgen -G "$tree/.made-*" >/dev/null; then
      echo "cli.sh: $tree holds files this script did not make; set TARNEL_BENCH_TREE" >&2
      exit 2
    fi
    rm -rf "$tree"
  fi
  mkdir -p "$(dirname "$tree")"
  bench/make-tree "$tree" --size "$megabytes" --seed "$seed"
  touch "$marker"
fi
mkdir -p "$results"
find "$tree" -type f ! -name '.made-*' -print0 | sort -z >"$results/files"
file_count=$(tr -cd '\0' <"$results/files" | wc -c)
bytes=$(xargs -0 -a "$results/files" cat | wc -c)
lines=$(xargs -0 -a "$results/files" cat | wc -l)

timed() {
  local name=$1
  shift
  hyperfine -N --warmup 1 --runs "$runs" --style basic --export-json "$results/$name.json" "$@" >&2
}

timed grep \
  -n "tarnel grep -c" "$tarnel grep -c --progress never $word $tree" \
  -n "tarnel grep -c -j 1" "$tarnel grep -c --progress never -j 1 $word $tree" \
  -n "grep -rwic" "grep -rwic $word $tree"
timed statements \
  -n "tarnel statements -c -j 1" "$tarnel statements -c --total --progress never -j 1 $tree" \
  -n "wc -l" "xargs -0 -a $results/files wc -l"
job_counts="1,2,4"
if ((cores > 4)); then job_counts="$job_counts,$cores"; fi
timed scan -L jobs "$job_counts" -n "tarnel scan -j {jobs}" "$tarnel scan --progress never -j {jobs} $tree"

model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
python3 - "$results" "$cores" "$model" "$file_count" "$bytes" "$lines" "$word" <<'EOF'
import json
import sys

results, cores, model, files, size, lines, word = sys.argv[1:]
cores = int(cores)


def medians(name):
    with open(f"{results}/{name}.json") as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def s(t):
    return f"{t:.3f} s"


print(f"Machine: {model}, {cores} cores")
print(f"Tree: {int(files):,} files, {int(lines):,} lines, {int(size) / 1e6:,.1f} MB; word: {word}\n")
short = []

g = medians("grep")
print("| command | median | grep -rwic / command | at least 1 |")
print("|---|---:|---:|---|")
for command in ["tarnel grep -c", "tarnel grep -c -j 1", "grep -rwic"]:
    ratio = g["grep -rwic"] / g[command]
    judged = command == "tarnel grep -c"
    ok = ratio >= 1
    if judged and not ok:
        short.append(f"tarnel grep -c is {1 / ratio:.2f}x the time of grep -rwic")
    print(f"| {command} | {s(g[command])} | {ratio:.2f} | {('meets' if ok else '**falls short**') if judged else ''} |")

c = medians("statements")
ratio = c["tarnel statements -c -j 1"] / c["wc -l"]
ok = ratio <= 5
if not ok:
    short.append(f"one-job statement count is {ratio:.2f}x wc -l")
print("\n| command | median | command / wc -l | at most 5 |")
print("|---|---:|---:|---|")
print(f"| tarnel statements -c -j 1 | {s(c['tarnel statements -c -j 1'])} | {ratio:.2f} | "
      f"{'meets' if ok else '**falls short**'} |")
print(f"| wc -l | {s(c['wc -l'])} | 1.00 | |")

sc = medians("scan")
one = sc["tarnel scan -j 1"]
print("\n| jobs | median | speed-up over one job | wanted (0.7 x jobs) | |")
print("|---:|---:|---:|---:|---|")
for command, t in sorted(sc.items(), key=lambda kv: int(kv[0].rsplit(" ", 1)[1])):
    jobs = int(command.rsplit(" ", 1)[1])
    speedup = one / t
    wanted = 0.7 * jobs
    ok = speedup >= wanted
    if not ok:
        short.append(f"tarnel scan -j {jobs} is only {speedup:.2f}x one job (wanted {wanted:.1f})")
    print(f"| {jobs} | {s(t)} | {speedup:.2f} | {wanted:.1f} | {'meets' if ok else '**falls short**'} |")

print()
if short:
    print("Falling short:")
    for line in short:
        print(f"- {line}")
else:
    print("Every figure meets its mark.")
EOF

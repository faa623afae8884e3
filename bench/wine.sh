#!/usr/bin/env bash
# tarnel.exe under Wine beside the Linux command on bench/make-tree's tree:
# grep -c and scan, interleaved round after round with the floor under Wine
# (bench/wine_floor.c: the same tree listed, every file opened, read and
# closed on as many threads as the command's workers, one a core, nothing
# else), their medians and the ratios Windows / Linux, Windows / floor and
# floor / Linux. Output goes to a pipe, as in bench/cli.sh. The machine's
# load average is printed before and after.
#
#   bench/wine.sh [ROUNDS]
#
# Needs build/cli/tarnel (scripts/test or a build of the tree) and
# dist/windows/64-bit/tarnel.exe, build-windows/x86_64/hold_file.exe and
# build-windows/x86_64/wine_floor.exe (scripts/build-windows). The tree is
# bench/cli.sh's (TARNEL_BENCH_TREE, 200 MB, seed 1), made if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
megabytes=${TARNEL_BENCH_MB:-200}
seed=1
tree=${TARNEL_BENCH_TREE:-$PWD/build-bench/tree}
marker="$tree/.made-$megabytes-MB-seed-$seed"
if [[ ! -f $marker ]]; then
  [[ -d $tree && -n $(ls -A "$tree") ]] && { echo "wine.sh: $tree holds another tree; set TARNEL_BENCH_TREE" >&2; exit 2; }
  bench/make-tree "$tree" --size "$megabytes" --seed "$seed"
  touch "$marker"
fi
linux=$PWD/build/cli/tarnel
windows=$PWD/dist/windows/64-bit/tarnel.exe
floor=$PWD/build-windows/x86_64/wine_floor.exe
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The Wine server makes the folder of its socket under $TMPDIR and leaves it
# there: the run gives it a folder of its own, removed at the end.
wine_tmp=$(mktemp -d)
export TMPDIR=$wine_tmp
[[ -f $WINEPREFIX/system.reg ]] || wineboot --init >/dev/null 2>&1
# A Wine process that lasts the whole run keeps one Wine server and its
# services up: without one, each run would start them anew (about a second).
keeper_dir=$PWD/build-bench/wine-keeper
rm -rf "$keeper_dir"
mkdir -p "$keeper_dir"
touch "$keeper_dir/keeper"
mkfifo "$keeper_dir/in"
(cd "$keeper_dir" && exec wine "$root/build-windows/x86_64/hold_file.exe" keeper <in >/dev/null 2>&1) &
keeper=$!
exec 3>"$keeper_dir/in"
trap 'exec 3>&-; wait "$keeper" 2>/dev/null; wineserver -w || true; rm -rf "$keeper_dir" "$wine_tmp"' EXIT
sleep 2
cd "$tree"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$rounds" "$linux" "$windows" "$floor" "$(nproc)" <<'PY'
import os, statistics, subprocess, sys, time
rounds, linux, windows, floor, cores = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
# Debian's 64-bit loader, given a Windows path (Z: is /), runs the program
# itself; the wine command would start the 32-bit loader and start.exe first,
# two processes more for every run.
loader = "/usr/lib/wine/wine64"
if os.access(loader, os.X_OK):
    def under_wine(program):
        return [loader, "Z:" + program.replace("/", "\\")]
else:
    def under_wine(program):
        return ["wine", program]
commands = [["grep", "-c", "dim", "."], ["grep", "-c", "imp", "."], ["scan", "--progress", "never", "."]]
def timed(argv):
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for _ in iter(lambda: process.stdout.read(1 << 16), b""):
        pass
    process.wait()
    return time.perf_counter() - start
# Wine's first start in a round reads its prefix; one run before timing.
subprocess.run(under_wine(windows) + ["--version"], stdout=subprocess.PIPE)
print("| command | Linux median | Wine median | floor median | Wine / Linux | Wine / floor | floor / Linux |")
print("|---|---:|---:|---:|---:|---:|---:|")
for command in commands:
    linux_times, wine_times, floor_times = [], [], []
    for _ in range(rounds):
        linux_times.append(timed([linux] + command))
        wine_times.append(timed(under_wine(windows) + command))
        floor_times.append(timed(under_wine(floor) + [".", cores]))
    l, w, f = (statistics.median(t) for t in (linux_times, wine_times, floor_times))
    print(f"| tarnel {' '.join(command[:-1])} | {l * 1000:.0f} ms | {w * 1000:.0f} ms | {f * 1000:.0f} ms"
          f" | {w / l:.2f} | {w / f:.2f} | {f / l:.2f} |")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

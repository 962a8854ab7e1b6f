#!/bin/sh
# SPDX-License-Identifier: MIT
# The benchmarks, built and run in one go, ending in one table:
#   scripts/bench.sh           full run (5 repetitions of everything, about 12 minutes on 15 CPUs)
#   scripts/bench.sh --quick   3 repetitions, shorter runs (about 5 minutes)
#   scripts/bench.sh --peers   only the side by side with stb, libvips, Pillow and
#                              ImageMagick (bench/peers.py; with --quick, 3 runs)
# Builds into build/bench (RelWithDebInfo, PIXTUNE_BUILD_BENCH=ON), makes the
# inputs under build/bench/inputs from a photograph of a Debian package
# (mate-backgrounds; PIXTUNE_BENCH_PHOTO=FILE takes another), runs the pixel
# passes and the whole calls pinned to one CPU (the last one this shell may
# use; PIXTUNE_BENCH_CPU=N chooses; as root at nice -10, so that other work
# on the machine moves off that CPU), then batch mode on every CPU at normal
# priority, and writes the table to build/bench/results/report.md as well as
# to standard output. Last, what carrying the metadata costs batch mode
# (bench/metadata_batch.py, on the package's nature photographs with -j 8,
# against --strip), one line after the table. The side by side with the
# peers (bench/peers.py) runs after the whole calls, on the same CPU, and its
# section follows the table. PIXTUNE_BENCH_BUILD=DIR builds elsewhere;
# PIXTUNE_BENCH_REPETITIONS=N repeats every case N times (on a busy machine,
# more repetitions steady the medians).
# See bench/README.md for what each figure means.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0 peers_only=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --peers) peers_only=1 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option '$arg' (try --quick or --peers)" >&2; exit 2 ;;
  esac
done

photo=${PIXTUNE_BENCH_PHOTO:-/usr/share/backgrounds/mate/nature/TwoWings.jpg}
extra="libbenchmark-dev libimage-exiftool-perl pybind11-dev python3-dev python3-numpy python3-pil"
# The peers timed side by side, from Debian.
extra="$extra libvips-tools imagemagick"
[ -n "${PIXTUNE_BENCH_PHOTO:-}" ] || extra="$extra mate-backgrounds"
# shellcheck disable=SC2086
"$root/scripts/install-deps.sh" $extra

build=${PIXTUNE_BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_BUILD_BENCH=ON \
  -DPIXTUNE_BUILD_TESTS=OFF >&2
jobs=$(nproc)
targets="pixtune_cli pixtune_make_inputs pixtune_peer_stb pixtune_peer_export"
[ "$peers_only" -eq 1 ] || targets="$targets pixtune_bench_calls pixtune_bench_pass pixtune_floor pixtune_native pixtune_png_decode"
# Build output to standard error: standard output is the table alone.
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets >&2

inputs="$build/inputs"
if [ ! -s "$inputs/photo-12mp.bmp" ] || [ "$(cat "$inputs/source" 2>/dev/null)" != "$photo" ]; then
  mkdir -p "$inputs"
  "$build/bench/pixtune_make_inputs" "$photo" "$inputs"
  printf '%s\n' "$photo" >"$inputs/source"
fi

results="$build/results"
mkdir -p "$results"
rm -f "$results/pass.json" "$results/calls.json" "$results/batch.json" "$results/peers.json" "$results/peers.md"
# Outputs on a tmpfs keep the disk's write-back out of the figures.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/pixtune-bench.XXXXXX)
else
  scratch=$(mktemp -d "$build/scratch.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT INT TERM

cpu=${PIXTUNE_BENCH_CPU:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}
if [ "$quick" -eq 1 ]; then
  repetitions=3 pass_time=0.1 call_time=0.05 per_1mp=6 per_12mp=2
else
  repetitions=5 pass_time=0.5 call_time=0.5 per_1mp=12 per_12mp=3
fi
repetitions=${PIXTUNE_BENCH_REPETITIONS:-$repetitions}
# Repetitions interleaved at random across the cases, so a slow spell of the
# machine spreads over all of them instead of weighing on one.
common="--benchmark_repetitions=$repetitions --benchmark_enable_random_interleaving=true --benchmark_format=console"
# One CPU for passes and calls; as root also a higher priority on it.
pin="taskset -c $cpu"
if [ "$(id -u)" -eq 0 ]; then pin="nice -n -10 $pin"; fi

# The side by side with the peers: its own pinning (the same CPU, nice -10
# as root), its own runs (the repetitions), with Debian's Python for Pillow.
peers() {
  echo "bench.sh: side by side with the peers on CPU $cpu" >&2
  /usr/bin/python3 "$root/bench/peers.py" --tool "$build/pixtune" --stb "$build/bench/pixtune_peer_stb" \
    --export "$build/bench/pixtune_peer_export" --inputs "$inputs" --work "$scratch/peers" --cpu "$cpu" \
    --runs "$repetitions" --json "$results/peers.json" >"$results/peers.md"
}
if [ "$peers_only" -eq 1 ]; then
  peers
  cat "$results/peers.md"
  exit 0
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

echo "bench.sh: pixel passes on CPU $cpu" >&2
# shellcheck disable=SC2086
PIXTUNE_BENCH_INPUTS="$inputs" $pin "$build/bench/pixtune_bench_pass" $common \
  --benchmark_min_time="$pass_time" --benchmark_out="$results/pass.json" --benchmark_out_format=json >/dev/null
echo "bench.sh: whole calls on CPU $cpu" >&2
# shellcheck disable=SC2086
PIXTUNE_BENCH_INPUTS="$inputs" PIXTUNE_BENCH_OUT="$scratch" $pin "$build/bench/pixtune_bench_calls" \
  $common --benchmark_min_time="$call_time" --benchmark_out="$results/calls.json" --benchmark_out_format=json >/dev/null
peers
echo "bench.sh: batch mode" >&2
python3 "$root/bench/batch.py" --tool "$build/pixtune" --inputs "$inputs" --work "$scratch/batch" \
  --repetitions "$repetitions" --per-worker-1mp "$per_1mp" --per-worker-12mp "$per_12mp" --json "$results/batch.json"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "not a git tree")
if [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then commit="$commit with local changes"; fi
mode=full
[ "$quick" -eq 0 ] || mode=quick
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
machine="$model, $(nproc) CPUs; $($compiler --version | head -n 1), RelWithDebInfo; passes and calls pinned to CPU $cpu ($pin)"
machine="$machine;$mode run, $repetitions repetitions each, $(($(date +%s) - started)) s; tree: $commit"
machine="$machine;load average before: $load_before, after: $load_after"
machine="$machine;photo: $photo, scaled to 4000 x 3000 and 1155 x 866"
python3 "$root/bench/report.py" --pass-json "$results/pass.json" --calls-json "$results/calls.json" \
  --batch-json "$results/batch.json" --title "pixtune benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')" \
  --machine "$machine" | tee "$results/report.md"
tee -a "$results/report.md" <"$results/peers.md"

echo "bench.sh: batch mode with and without the metadata" >&2
meta_photos=$(dirname "$photo")/*.jpg
# shellcheck disable=SC2086
python3 "$root/bench/metadata_batch.py" --tool "$build/pixtune" --work "$scratch/metadata" \
  --repetitions "$repetitions" --jobs 8 --json "$results/metadata.json" $meta_photos | tee -a "$results/report.md"

echo "bench.sh: the PNG decode alone on CPU $cpu" >&2
{
  printf '\n### The PNG decode of the 12 MP photograph (stb_image alone, then the library: zlib and its reader)\n\n```\n'
  $pin "$build/bench/pixtune_png_decode" "$inputs/photo-12mp.png" "$((repetitions > 7 ? repetitions : 7))"
  printf '```\n'
} | tee -a "$results/report.md"

echo "bench.sh: the Python package in memory" >&2
native=$(ls "$build"/python/pixtune/_native*.so)
PIXTUNE_NATIVE="$native" PYTHONPATH="$root/python" /usr/bin/python3 "$root/bench/python_memory.py" \
  --repeat "$repetitions" --json "$results/python_memory.json" | tee -a "$results/report.md"

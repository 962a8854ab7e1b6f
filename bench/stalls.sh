#!/bin/sh
# SPDX-License-Identifier: MIT
# Whole processes of JPEG→JPEG brightness at 12 and 24 MP, two builds of the
# tool side by side, in four states of the machine: quiet or busy, with the
# page cache empty or full. In each, bench/whole_process.py times the runs
# back to back and again with a rest before each (as a person's calls come).
#
#   bench/stalls.sh OLD_TOOL NEW_TOOL [RUNS]       as root
#
# Inputs: the bench's 12 MP photograph (build/bench/inputs/photo-12mp.jpg,
# made by scripts/bench.sh) and the 24 MP one of Debian's lomiri-wallpapers
# (Painting-Colors, 6000 x 4000, baseline), copied to /dev/shm with the
# outputs. The runs are pinned to CPU $PIXTUNE_BENCH_CPU (default 2).
#   empty   the page cache dropped (echo 3 > /proc/sys/vm/drop_caches)
#   full    a sparse file as large as the whole memory read once (its
#           holes read as zeros, with no disk work), so that the page cache
#           holds all the memory it can get (the file is deleted at the
#           end, which empties the cache again)
#   busy    stress-ng beside the runs on four other CPUs: two workers of
#           arithmetic and two that allocate, touch and free 1 GiB each
# Prints the tables of whole_process.py, one per state and rhythm; the JSON
# of every run goes to $PIXTUNE_STALLS_OUT (default build/bench/stalls).
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: bench/stalls.sh OLD_TOOL NEW_TOOL [RUNS]" >&2; exit 2; }
old=$1 new=$2 runs=${3:-24}
cpu=${PIXTUNE_BENCH_CPU:-2}
out=${PIXTUNE_STALLS_OUT:-build/bench/stalls}
photo12=build/bench/inputs/photo-12mp.jpg
photo24=/usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg
[ -s "$photo12" ] || { echo "stalls: $photo12 is missing: run scripts/bench.sh once" >&2; exit 1; }
[ -s "$photo24" ] || apt-get install -y lomiri-wallpapers >/dev/null
command -v stress-ng >/dev/null || apt-get install -y stress-ng >/dev/null
mkdir -p "$out" /dev/shm/pixtune-stalls
cp "$photo12" /dev/shm/pixtune-stalls/photo-12mp.jpg
cp "$photo24" /dev/shm/pixtune-stalls/photo-24mp.jpg
fill=$out/page-cache-fill

# Four CPUs other than the one the runs take.
others=$(awk -v c="$cpu" -v n="$(nproc)" 'BEGIN { k = 0; for (i = 0; i < n && k < 4; i++) if (i != c) { printf "%s%d", (k ? "," : ""), i; k++ } }')
stress_pid=
stop_stress() { [ -z "$stress_pid" ] || kill "$stress_pid" 2>/dev/null || true; wait 2>/dev/null || true; stress_pid=; }
cleanup() { stop_stress; rm -f "$fill"; }
trap cleanup EXIT INT TERM

for load in quiet busy; do
  for cache in empty full; do
    rm -f "$fill"
    sync
    echo 3 >/proc/sys/vm/drop_caches
    if [ $cache = full ]; then
      truncate -s "$(awk '/^MemTotal:/ { print $2 * 1024 }' /proc/meminfo)" "$fill"
      cat "$fill" >/dev/null
    fi
    if [ $load = busy ]; then
      taskset -c "$others" stress-ng --cpu 2 --vm 2 --vm-bytes 1G --quiet &
      stress_pid=$!
      sleep 2
    fi
    for rhythm in back-to-back rested; do
      pause=0
      [ $rhythm = rested ] && pause=3
      echo "== $load machine, page cache $cache, $rhythm ($(awk '/^MemFree:/ { printf "%.1f GiB free", $2 / 1048576 }' /proc/meminfo))"
      python3 bench/whole_process.py --runs "$runs" --cpu "$cpu" --pause $pause \
        --json "$out/$load-$cache-$rhythm.json" \
        -i /dev/shm/pixtune-stalls/photo-12mp.jpg -i /dev/shm/pixtune-stalls/photo-24mp.jpg \
        "old=$old" "new=$new"
    done
    stop_stress
  done
done

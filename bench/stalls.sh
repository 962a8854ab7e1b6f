#!/bin/sh
# SPDX-License-Identifier: MIT
# Whole processes of JPEG→JPEG brightness at 12 and 24 MP, two builds of the
# tool side by side, in four states of the machine: quiet or busy, with the
# page cache empty or full. In each, bench/whole_process.py times the runs
# back to back and again with a rest before each (as a person's calls come);
# in the quiet states it also times batches of the same photograph, one
# worker and two, with a rest before each batch.
#
#   bench/stalls.sh OLD_TOOL NEW_TOOL [RUNS]       as root
#
# Inputs: the bench's 12 MP photograph (build/bench/inputs/photo-12mp.jpg,
# made by scripts/bench.sh) and the 24 MP one of Debian's lomiri-wallpapers
# (Painting-Colors, 6000 x 4000, baseline), copied to /dev/shm with the
# outputs.
#   empty   the page cache dropped (echo 3 > /proc/sys/vm/drop_caches)
#   full    a sparse file as large as the whole memory read once (its
#           holes read as zeros, with no disk work), so that the page cache
#           holds all the memory it can get (the file is deleted at the
#           end, which empties the cache again)
#   busy    stress-ng beside the runs: one worker of arithmetic and one
#           that allocates, touches and frees 1 GiB, on each CPU of
#           PIXTUNE_STALLS_BUSY_CPUS
# Settings:
#   PIXTUNE_BENCH_CPU          the one-file runs' CPU (default 2)
#   PIXTUNE_STALLS_BUSY_CPUS   stress-ng's CPUs (default: four others); none: no busy states
#   PIXTUNE_STALLS_BATCH       files per batch (default 60); 0: no batches
#   PIXTUNE_STALLS_BATCH_CPUS  the batches' two CPUs (default: the runs' CPU and the next)
#   PIXTUNE_STALLS_BATCH_RUNS  batches of each kind (default 9)
#   PIXTUNE_STALLS_LOADS       the loads, of quiet busy (default both)
#   PIXTUNE_STALLS_CACHES      the page cache's states, of empty full (default both)
# Prints the tables of whole_process.py, one per state, rhythm and batch;
# the JSON of every run goes to $PIXTUNE_STALLS_OUT (default build/bench/stalls).
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: bench/stalls.sh OLD_TOOL NEW_TOOL [RUNS]" >&2; exit 2; }
old=$1 new=$2 runs=${3:-24}
cpu=${PIXTUNE_BENCH_CPU:-2}
out=${PIXTUNE_STALLS_OUT:-build/bench/stalls}
batch=${PIXTUNE_STALLS_BATCH:-60}
batch_runs=${PIXTUNE_STALLS_BATCH_RUNS:-9}
batch_cpus=${PIXTUNE_STALLS_BATCH_CPUS:-$cpu,$(( (cpu + 1) % $(nproc) ))}
photo12=build/bench/inputs/photo-12mp.jpg
photo24=/usr/share/backgrounds/Painting-Colors_by__herobrine7gamer.jpg
[ -s "$photo12" ] || { echo "stalls: $photo12 is missing: run scripts/bench.sh once" >&2; exit 1; }
[ -s "$photo24" ] || apt-get install -y lomiri-wallpapers >/dev/null
command -v stress-ng >/dev/null || apt-get install -y stress-ng >/dev/null
mkdir -p "$out" /dev/shm/pixtune-stalls
cp "$photo12" /dev/shm/pixtune-stalls/photo-12mp.jpg
cp "$photo24" /dev/shm/pixtune-stalls/photo-24mp.jpg
fill=$out/page-cache-fill
inputs="-i /dev/shm/pixtune-stalls/photo-12mp.jpg -i /dev/shm/pixtune-stalls/photo-24mp.jpg"

# Four CPUs other than the one the runs take, unless given.
busy_cpus=${PIXTUNE_STALLS_BUSY_CPUS:-$(awk -v c="$cpu" -v n="$(nproc)" 'BEGIN { k = 0; for (i = 0; i < n && k < 4; i++) if (i != c) { printf "%s%d", (k ? "," : ""), i; k++ } }')}
loads=${PIXTUNE_STALLS_LOADS:-quiet busy}
[ "$busy_cpus" = none ] && loads=quiet
caches=${PIXTUNE_STALLS_CACHES:-empty full}
stress_pid=
stop_stress() { [ -z "$stress_pid" ] || kill "$stress_pid" 2>/dev/null || true; wait 2>/dev/null || true; stress_pid=; }
cleanup() { stop_stress; rm -f "$fill"; }
trap cleanup EXIT INT TERM

free_memory() { awk '/^MemFree:/ { printf "%.1f GiB free", $2 / 1048576 }' /proc/meminfo; }

for load in $loads; do
  for cache in $caches; do
    rm -f "$fill"
    sync
    echo 3 >/proc/sys/vm/drop_caches
    if [ $cache = full ]; then
      truncate -s "$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) * 1024 ))" "$fill"
      cat "$fill" >/dev/null
    fi
    if [ $load = busy ]; then
      workers=$(printf '%s\n' "$busy_cpus" | tr ',' '\n' | grep -c .)
      taskset -c "$busy_cpus" stress-ng --cpu "$workers" --vm "$workers" --vm-bytes 1G --quiet &
      stress_pid=$!
      sleep 2
    fi
    for rhythm in back-to-back rested; do
      pause=0
      [ $rhythm = rested ] && pause=3
      echo "== $load machine, page cache $cache, $rhythm ($(free_memory))"
      # shellcheck disable=SC2086
      python3 bench/whole_process.py --runs "$runs" --cpu "$cpu" --pause $pause \
        --json "$out/$load-$cache-$rhythm.json" $inputs "old=$old" "new=$new"
    done
    if [ $load = quiet ] && [ "$batch" -gt 0 ]; then
      for jobs in 1 2; do
        cpus=${batch_cpus%%,*}
        [ $jobs = 2 ] && cpus=$batch_cpus
        echo "== $load machine, page cache $cache, batches of $batch, -j $jobs on CPUs $cpus, rested ($(free_memory))"
        # shellcheck disable=SC2086
        python3 bench/whole_process.py --runs "$batch_runs" --cpu "$cpus" --pause 3 --batch "$batch" --jobs $jobs \
          --json "$out/$load-$cache-batch-j$jobs.json" $inputs "old=$old" "new=$new"
      done
    fi
    stop_stress
  done
done

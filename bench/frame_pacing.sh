#!/usr/bin/env bash
# The presented frame as the player gets it, on a small machine: the game itself in a 1240 x 720
# window on a private Xvfb, practice on the level with the largest cast, in the three views a
# player spends a round in (spy walking, sniper with the scope down, scope raised), pinned with
# the X server to two cores. Each view is run back to back without the pacing sleep once (the
# frame's cost), then with the game's own pacing, quiet and with a busy loop on each of the two
# cores, several times; the table gives each run's mean, p95 and share of frames over 16.7 ms,
# timed from one swap to the next.
#
# Usage: bench/frame_pacing.sh [build directory, default build] [two CPUs, default the last two]
# VQ_BENCH_SECONDS sets the seconds a view is measured (30), VQ_BENCH_RUNS the runs (3).
# With the defaults it takes about 13 minutes (15 s a view and 2 runs: about 5).
set -euo pipefail
build=${1:-build}
last=$(($(nproc) - 1))
cpus=${2:-$((last > 0 ? last - 1 : 0)),$last}
bench="$build/bench/bench_world_frame"
if [[ ! -x $bench ]]; then
  echo "no $bench: build it first (cmake --build $build --target bench_world_frame)" >&2
  exit 2
fi
echo "CPUs $cpus; load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs on this machine"
taskset -c "$cpus" env VQ_BENCH_PACING=both VQ_BENCH_BUSY=1 VQ_BENCH_SECONDS="${VQ_BENCH_SECONDS:-30}" \
  VQ_BENCH_RUNS="${VQ_BENCH_RUNS:-3}" "$bench" --benchmark_filter='Frame/' 2>&1 |
  grep -v '^LoadImageByExtension'

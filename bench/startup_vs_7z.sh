#!/usr/bin/env bash
# Start-up to the first frame, as a ratio to testing the content package with 7z (which decodes
# all of it): the game, offscreen on Mesa's software GL with sound muted, quits after its first
# frame; farm-bench runs the two in turn and prints the paired ratios (quote the median).
# Usage: bench/startup_vs_7z.sh [build folder] [cpus to pin, e.g. 0,1]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cpus=${2:-0,1}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
cd "$build/content"
VELQUIST_QUIT_AFTER_FRAMES=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  farm-bench -n 9 --pin "$cpus" --timeout 300 --vs "7z t content-0.1.2805.0.kx" -- \
  "$build/apps/velquist" --datadir "$data" --mute

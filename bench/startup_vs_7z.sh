#!/usr/bin/env bash
# Start-up to the first frame, as a ratio to testing the content package with 7z (which decodes
# all of it): the game, offscreen on Mesa's software GL with sound muted, quits after its first
# frame. The two run in turn, pinned to the same cpus, after one warm-up each; the ratio is taken
# pair by pair, so a drift of the machine's speed does not bias it. Quote the median.
# Usage: bench/startup_vs_7z.sh [build folder] [cpus to pin, e.g. 0,1] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cpus=${2:-0,1}
runs=${3:-9}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
cd "$build/content"
game() {
  VELQUIST_QUIT_AFTER_FRAMES=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    taskset -c "$cpus" "$build/apps/velquist" --datadir "$data" --mute >/dev/null 2>&1
}
reference() { taskset -c "$cpus" 7z t content-0.1.2805.0.kx >/dev/null 2>&1; }
# Wall seconds of one run, by the shell's own clock (no process of its own around the command).
seconds() {
  local TIMEFORMAT=%R
  { time "$@"; } 2>&1
}
game
reference
pairs=()
for ((i = 0; i < runs; ++i)); do
  a=$(seconds game)
  b=$(seconds reference)
  pairs+=("$a $b")
done
printf '%s\n' "${pairs[@]}" | awk -v cores="$(nproc)" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v cpus="$cpus" '
  { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2; lo = NR == 1 || r[NR] < lo ? r[NR] : lo; hi = r[NR] > hi ? r[NR] : hi }
  function median(v, n,   i, j, t, s) {
    for (i = 1; i <= n; ++i) s[i] = v[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && s[j - 1] > s[j]; --j) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
  }
  END {
    printf "machine: %d cores, load %s; pinned to %s; %d pairs\n", cores, load, cpus, NR
    printf "game to first frame: median %.3f s\n7z t of the package: median %.3f s\n", median(a, NR), median(b, NR)
    printf "ratio game / 7z t: median %.2f, min %.2f, max %.2f\n", median(r, NR), lo, hi
  }'

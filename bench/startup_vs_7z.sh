#!/usr/bin/env bash
# Start-up to the first drawn pixels, as a ratio to testing the content package with 7z (which
# decodes all of it): the game in the window a player gets, on an X server (a private Xvfb, pinned
# to the same cpus as the game, as a player's desktop shares the machine), on Mesa's software GL
# with sound muted, ends once the X server has drawn its first frame (bench/first_frame_exit.c), so
# its shutdown is not timed; VQ_WITH_SHUTDOWN=1 times the whole process instead. The two run in
# turn, pinned to the same cpus, after one warm-up each; the ratio is taken pair by pair, so a
# drift of the machine's speed does not bias it. Quote the median; the load average is printed
# beside it. Goal: at most 4 x 7z t.
# A second game executable (e.g. a copy built before a change, put in the build's apps folder so
# that it finds the helper and the splash picture) runs in the same turns and is compared too.
# Usage: bench/startup_vs_7z.sh [build folder] [cpus to pin, e.g. 0,1] [runs] [other game]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cpus=${2:-0,1}
runs=${3:-9}
other=${4:+$(realpath "$4")}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
preload=
if [[ ${VQ_WITH_SHUTDOWN:-0} != 1 ]]; then
  preload=$data/first_frame_exit.so
  cc -shared -fPIC -O2 -o "$preload" "$(dirname "$0")/first_frame_exit.c" -ldl
fi
# The X server, up before the runs as a player's desktop is; stopped by its PID.
exec 5< <(exec taskset -c "$cpus" Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$data"' EXIT
read -r -u 5 display || { echo "Xvfb did not start" >&2; exit 1; }
cd "$build/content"
run_game() {
  env -u SDL_VIDEODRIVER DISPLAY=":$display" LD_PRELOAD=$preload VELQUIST_QUIT_AFTER_FRAMES=1 SDL_AUDIODRIVER=dummy \
    taskset -c "$cpus" "$1" --datadir "$data" --mute >/dev/null 2>&1
}
game() { run_game "$build/apps/velquist"; }
other_game() { run_game "$other"; }
reference() { taskset -c "$cpus" 7z t content-0.1.2805.0.kx >/dev/null 2>&1; }
# Wall seconds of one run, by the shell's own clock (no process of its own around the command).
seconds() {
  local TIMEFORMAT=%R
  { time "$@"; } 2>&1
}
game
reference
if [[ -n $other ]]; then other_game; fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
pairs=()
for ((i = 0; i < runs; ++i)); do
  a=$(seconds game)
  b=$(seconds reference)
  c=$b
  if [[ -n $other ]]; then c=$(seconds other_game); fi
  pairs+=("$a $b $c")
done
printf '%s\n' "${pairs[@]}" | awk -v cores="$(nproc)" -v load="$load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)" -v cpus="$cpus" -v other="$other" '
  { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2; lo = NR == 1 || r[NR] < lo ? r[NR] : lo; hi = r[NR] > hi ? r[NR] : hi
    c[NR] = $3; oc[NR] = $3 / $2; ac[NR] = $1 / $3 }
  function median(v, n,   i, j, t, s) {
    for (i = 1; i <= n; ++i) s[i] = v[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && s[j - 1] > s[j]; --j) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
  }
  END {
    printf "machine: %d cores, load %s; pinned to %s; %d pairs\n", cores, load, cpus, NR
    printf "game to first drawn pixels in its window: median %.3f s\n7z t of the package: median %.3f s\n", median(a, NR), median(b, NR)
    printf "ratio game / 7z t: median %.2f, min %.2f, max %.2f (goal: at most 4)\n", median(r, NR), lo, hi
    if (other != "") {
      printf "%s to first frame: median %.3f s; its ratio to 7z t: median %.2f\n", other, median(c, NR), median(oc, NR)
      printf "ratio game / %s: median %.3f\n", other, median(ac, NR)
    }
  }'

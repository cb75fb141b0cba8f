#!/usr/bin/env bash
# Whole-program throughput: builds a Release catconv and the generator, makes a 2,000,000-event
# and a 20,000,000-event catalogue, times catconv on each from the page cache (best and median of
# several runs) with its peak resident memory, times catconv-check -q on the same file, and times a
# naive mawk conversion of the same file.
#   bench/run.sh [WORKDIR]     (default: build/bench-data; needs about 1.3 GB there)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$root/build/bench-data}

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCATCONV_TESTS=OFF -DCATCONV_BENCH=ON >/dev/null
cmake --build build/bench -j 4 >/dev/null
mkdir -p "$work"

# "best median" seconds of N runs of a command (run in the current directory). The median shows
# how much a shared machine disturbs the best.
timed_runs() {
  local n=$1 start end
  shift
  for _ in $(seq "$n"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(( end - start ))
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f %.4f\n", t[1] / 1e9, t[int((NR + 1) / 2)] / 1e9 }'
}

# Peak resident memory of a command, in KiB (GNU time, Debian package "time").
peak_rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

mawk_program='{ printf "%4d%3d%3d%3d%3d%6.2f%9.4f%10.4f%7.2f%6.2f\n", int($3), int($4+0.5), int($5+0.5), int($8+0.5), int($9+0.5), $10, $2, $1, $7, $6 }'

for events in 2000000 20000000; do
  dir=$work/$events
  mkdir -p "$dir"
  [ -s "$dir/fort.10" ] || "$root/build/bench/bench/gen_catalogue" "$events" 1 > "$dir/fort.10"
  cat "$dir/fort.10" > /dev/null  # into the page cache
  size=$(stat -c %s "$dir/fort.10")
  runs=$(( events > 5000000 ? 5 : 9 ))
  read -r secs median < <(cd "$dir" && timed_runs "$runs" "$root/build/bench/catconv")
  rss=$(cd "$dir" && peak_rss "$root/build/bench/catconv")
  read -r csecs cmedian < <(cd "$dir" && timed_runs "$runs" "$root/build/bench/catconv-check" -q)
  crss=$(cd "$dir" && peak_rss "$root/build/bench/catconv-check" -q)
  read -r msecs _ < <(cd "$dir" && timed_runs 3 sh -c "mawk '$mawk_program' fort.10 > awk.out")
  awk -v n="$events" -v cs="$csecs" -v cm="$cmedian" -v cr="$crss" 'BEGIN {
    printf "%d events: catconv-check -q best %.3f s (median %.3f s), peak RSS %.1f MiB\n", n, cs, cm, cr / 1024 }'
  awk -v n="$events" -v b="$size" -v s="$secs" -v med="$median" -v r="$rss" -v m="$msecs" 'BEGIN {
    printf "%d events, %.1f MB: catconv best %.3f s = %.0f MB/s (median %.3f s = %.0f MB/s), %.1f M events/s, peak RSS %.1f MiB; mawk best %.2f s; ratio %.1f (median %.1f)\n",
           n, b / 1e6, s, b / 1e6 / s, med, b / 1e6 / med, n / 1e6 / s, r / 1024, m, m / s, m / med }'
done

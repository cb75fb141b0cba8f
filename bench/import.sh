#!/usr/bin/env bash
# catconv-import against catconv, on 2,000,000 events of an FDSN event service's CSV:
#   - builds a Release catconv and catconv-import, and the seeded generator bench/import_gen.cpp;
#   - makes the catalogue (about 366 MB) and, with catconv-import, the fort.10 catconv converts;
#   - times, paired and alternating on one processor (taskset), catconv-import into a file
#     (written whole: synced and renamed), catconv-import to standard output, and catconv on its
#     fort.10; prints the medians of the wall-clock and processor (user + system) times, the
#     median of the pairs' ratios, and the peak resident memory of each.
#   bench/import.sh [WORKDIR] [PAIRS]   (default: build/import-bench-data, 11 pairs; ~1 GB there)
# Needs GNU time (Debian package time) and taskset (util-linux).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$root/build/import-bench-data}
pairs=${2:-11}
events=2000000

cmake -S . -B build/import-bench -DCMAKE_BUILD_TYPE=Release -DCATCONV_TESTS=OFF >/dev/null
cmake --build build/import-bench -j 4 --target catconv catconv-import >/dev/null
import=$root/build/import-bench/catconv-import
catconv=$root/build/import-bench/catconv
mkdir -p "$work/convert"
c++ -O2 -std=c++20 -o "$work/import_gen" bench/import_gen.cpp
if [ ! -s "$work/events.csv" ] || [ "$(wc -l <"$work/events.csv")" -ne $((events + 1)) ]; then
  "$work/import_gen" "$events" >"$work/events.csv"
fi
"$import" -q "$work/events.csv" "$work/convert/fort.10" || [ $? -eq 1 ]  # 1: carries were told
# One processor of those this shell may use: the first.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
cat "$work/events.csv" "$work/convert/fort.10" >/dev/null  # into the page cache

# run LABEL COMMAND...: one timed run; appends "LABEL wall user+system peak_KiB" to the log.
# The wall-clock time to the nanosecond (GNU time gives hundredths), the processor time and the
# peak from GNU time.
run() {
  local label=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -o "$work/time.txt" -f '%U %S %M' taskset -c "$cpu" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  # The last line: GNU time says first when the status is not 0.
  tail -n 1 "$work/time.txt" | awk -v l="$label" -v w=$((end - start)) \
    '{ printf "%s %.4f %.2f %s\n", l, w / 1e9, $1 + $2, $3 }' >>"$work/runs.txt"
}
: >"$work/runs.txt"
for _ in $(seq "$pairs"); do
  run import-file "$import" -q "$work/events.csv" "$work/out.fort10"
  run import-stdout sh -c 'exec "$1" -q "$2" >"$3"' sh "$import" "$work/events.csv" "$work/out.stdout"
  (cd "$work/convert" && run catconv "$catconv")
done
cmp -s "$work/out.fort10" "$work/convert/fort.10" && cmp -s "$work/out.stdout" "$work/convert/fort.10" ||
  { echo "the runs wrote different fort.10 files" >&2; exit 1; }

echo "$events events of service CSV ($(stat -c %s "$work/events.csv") bytes; fort.10 $(stat -c %s \
"$work/convert/fort.10") bytes), $pairs alternating runs of each on processor $cpu:"
awk '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $3; if ($4 > rss[$1]) rss[$1] = $4 }
  END {
    for (l in n) {
      for (i = 1; i <= n[l]; i++) { w[i] = wall[l, i]; c[i] = cpu[l, i] }
      mw[l] = median(w, n[l]); mc[l] = median(c, n[l])
      printf "  %-14s wall %.3f s, processor %.3f s, peak %.1f MiB\n", l, mw[l], mc[l], rss[l] / 1024
    }
    for (l in n) {
      if (l == "catconv") continue
      for (i = 1; i <= n[l]; i++) { w[i] = wall[l, i] / wall["catconv", i]; c[i] = cpu[l, i] / cpu["catconv", i] }
      printf "  %-14s / catconv: wall %.2f, processor %.2f (medians of the pairs'"'"' ratios)\n", l, median(w, n[l]),
             median(c, n[l])
    }
  }' "$work/runs.txt"

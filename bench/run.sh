#!/usr/bin/env bash
# Whole-program throughput, one run for every figure of the README:
#   - builds a Release catconv, the generator, and the previous commit's catconv for comparison
#     (from a temporary git worktree; skipped outside a git checkout);
#   - makes a 2,000,000-event and a 20,000,000-event catalogue;
#   - builds catconv as a distribution does (CMAKE_BUILD_TYPE=None, Debian's default flags);
#   - times catconv on each from the page cache (best and median of several runs) on one, two,
#     four and all processors (taskset), the in-place copy floor (dd), the previous commit's
#     catconv on two, catconv-check -q and with --report, and a naive mawk conversion of the same
#     file; peak resident memory of each catconv;
#   - times catconv-check -q and --json against catconv, and --report against -q, on one
#     processor, paired, on the 2,000,000-event catalogue and on one whose every line has a finding;
#   - counts instructions per event on a 200,000-event catalogue with valgrind's callgrind, of
#     catconv and of catconv-check -q and --report (and of -q and --json where every line has a
#     finding);
#   - the processors: on 2,000,000 plain one-line events (gen_catalogue ... plain) and on their
#     first 200,000, paired, alternating runs of one processor against two, four and all (the
#     median of the ratios and of each side's times), peak resident memory, page faults, context switches
#     (voluntary and involuntary, GNU time) and the ring's system calls (strace -f -c: futex,
#     sched_yield) on each count; instructions an event on one processor and on two with every
#     thread counted (callgrind), on the first 200,000 plain events and on the mixed catalogue.
#   bench/run.sh [WORKDIR]     (default: build/bench-data; needs about 1.5 GB there)
# Needs GNU time (Debian package time), taskset (util-linux), mawk, valgrind for the counts and
# strace for the system calls. The processors are the first four this process may run on, or
# those of CATCONV_BENCH_CPUS (e.g. "5 6 7 8", on a shared machine the quiet ones); ROUNDS pairs
# of runs are timed for each comparison (default 21, at least 11).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$root/build/bench-data}

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCATCONV_TESTS=OFF -DCATCONV_BENCH=ON >/dev/null
cmake --build build/bench -j 4 >/dev/null
mkdir -p "$work"
current=$root/build/bench/catconv
# A distribution's build: CMAKE_BUILD_TYPE=None with Debian's default flags, which the project
# keeps as they are (-O2 and _FORTIFY_SOURCE=3, not the preset's -O3).
CXXFLAGS="-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=3" \
  cmake -S . -B build/bench-distribution -DCMAKE_BUILD_TYPE=None -DCATCONV_TESTS=OFF >/dev/null
cmake --build build/bench-distribution -j 4 --target catconv >/dev/null
distribution=$root/build/bench-distribution/catconv

previous=""
if git -C "$root" rev-parse --verify -q HEAD~1 >/dev/null; then
  rm -rf "$work/previous-src" "$work/previous-build"
  git -C "$root" worktree add -f --detach "$work/previous-src" HEAD~1 >/dev/null 2>&1
  cmake -S "$work/previous-src" -B "$work/previous-build" -DCMAKE_BUILD_TYPE=Release -DCATCONV_TESTS=OFF >/dev/null
  cmake --build "$work/previous-build" -j 4 --target catconv >/dev/null
  previous=$work/previous-build/catconv
  git -C "$root" worktree remove --force "$work/previous-src"
fi

# "best median" seconds of N runs of a command (run in the current directory). The median shows
# how much a shared machine disturbs the best.
timed_runs() {
  local n=$1 start end
  shift
  for _ in $(seq "$n"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true  # catconv-check exits 1 on findings
    end=$(date +%s%N)
    echo $(( end - start ))
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f %.4f\n", t[1] / 1e9, t[int((NR + 1) / 2)] / 1e9 }'
}

# Peak resident memory of a command, in KiB.
peak_rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

report() {  # LABEL EVENTS BYTES BEST MEDIAN [RSS_KIB]
  awk -v l="$1" -v n="$2" -v b="$3" -v s="$4" -v m="$5" -v r="${6:-0}" 'BEGIN {
    printf "  %-22s best %.3f s = %5.0f MB/s, median %.3f s = %5.0f MB/s, %.1f M events/s", l, s, b / 1e6 / s, m, b / 1e6 / m, n / 1e6 / s
    if (r > 0) printf ", peak RSS %.1f MiB", r / 1024
    printf "\n" }'
}

# Every processor this process may run on, as taskset -c takes them.
all_cpus=$(taskset -pc $$ | sed 's/.*: //')

mawk_program='{ printf "%4d%3d%3d%3d%3d%6.2f%9.4f%10.4f%7.2f%6.2f\n", int($3), int($4+0.5), int($5+0.5), int($8+0.5), int($9+0.5), $10, $2, $1, $7, $6 }'

for events in 2000000 20000000; do
  dir=$work/$events
  mkdir -p "$dir"
  [ -s "$dir/fort.10" ] || "$root/build/bench/bench/gen_catalogue" "$events" 1 > "$dir/fort.10"
  cat "$dir/fort.10" > /dev/null  # into the page cache
  size=$(stat -c %s "$dir/fort.10")
  runs=$(( events > 5000000 ? 5 : 9 ))
  echo "$events events, $(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1e6 }') MB:"
  cd "$dir"
  for cpus in 0 0,1 0-3 "$all_cpus"; do
    read -r s m < <(timed_runs "$runs" taskset -c "$cpus" "$current")
    report "catconv, processors $cpus" "$events" "$size" "$s" "$m" "$(peak_rss taskset -c "$cpus" "$current")"
  done
  # The floor: reading fort.10 and overwriting an fort.11 of the same size in place, in the
  # converter's blocks.
  cp fort.10 floor.out
  read -r s m < <(timed_runs "$runs" dd if=fort.10 of=floor.out bs=256K conv=notrunc status=none)
  report "in-place copy (floor)" "$events" "$size" "$s" "$m"
  rm -f floor.out
  read -r s m < <(timed_runs "$runs" taskset -c 0 "$distribution")
  report "distribution build, 1" "$events" "$size" "$s" "$m"
  if [ -n "$previous" ]; then
    read -r s m < <(timed_runs "$runs" taskset -c 0,1 "$previous")
    report "previous commit, 2" "$events" "$size" "$s" "$m" "$(peak_rss taskset -c 0,1 "$previous")"
  fi
  read -r s m < <(timed_runs "$runs" "$root/build/bench/catconv-check" -q)
  report "catconv-check -q" "$events" "$size" "$s" "$m"
  read -r s m < <(timed_runs "$runs" "$root/build/bench/catconv-check" -q --report=page.html)
  report "catconv-check --report" "$events" "$size" "$s" "$m"
  read -r s m < <(timed_runs 3 sh -c "mawk '$mawk_program' fort.10 > awk.out")
  report "mawk" "$events" "$size" "$s" "$m"
  cd "$root"
done

# catconv-check against catconv on one processor, in paired, alternating runs (the median of the
# ratios): on the 2,000,000-event catalogue, and on one whose every line has a finding (each
# decimal year half a year from its date), -q and --json.
shifted=$work/2000000-shifted
mkdir -p "$shifted"
[ -s "$shifted/fort.10" ] || "$root/build/bench/bench/gen_catalogue" 2000000 1 shifted > "$shifted/fort.10"
for dir in "$work/2000000" "$shifted"; do
  cd "$dir"
  cat fort.10 > /dev/null
  for form in -q --json; do
    ratio=$(for _ in $(seq 11); do
      read -r a _ < <(timed_runs 1 taskset -c 0 "$root/build/bench/catconv-check" "$form")
      read -r b _ < <(timed_runs 1 taskset -c 0 "$current")
      awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }'
    done | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
    echo "catconv-check $form / catconv on one processor, $(basename "$dir"): median of 11 pairs $ratio"
  done
  ratio=$(for _ in $(seq 11); do
    read -r a _ < <(timed_runs 1 taskset -c 0 "$root/build/bench/catconv-check" -q --report=page.html)
    read -r b _ < <(timed_runs 1 taskset -c 0 "$root/build/bench/catconv-check" -q)
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }'
  done | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
  echo "catconv-check --report / -q on one processor, $(basename "$dir"): median of 11 pairs $ratio"
  cd "$root"
done

# Paired, alternating runs of A and B (commands as words, run in the current directory): "ratio
# median-A median-B", the median of the ratios A/B pair by pair and each side's median time.
paired() {  # ROUNDS A... -- B...
  local rounds=$1 a=() b=() start mid end
  shift
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    "${a[@]}" >/dev/null 2>&1 || true
    mid=$(date +%s%N)
    "${b[@]}" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo "$(( mid - start )) $(( end - mid ))"
  done | awk '{ r[NR] = $1 / $2; a[NR] = $1; b[NR] = $2 }
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END { printf "%.3f %.4f %.4f\n", median(r, NR), median(a, NR) / 1e9, median(b, NR) / 1e9 }'
}

# The processors: one, two, four of the chosen ones, and all this process may run on.
read -r -a chosen <<< "${CATCONV_BENCH_CPUS:-$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -n 4 | tr '\n' ' ')}"
rounds=${ROUNDS:-21}
[ "$rounds" -ge 11 ] || rounds=11  # fewer pairs tell nothing on a shared machine
one=${chosen[0]}
two=${chosen[0]},${chosen[1]:-${chosen[0]}}
four=$(IFS=,; echo "${chosen[*]:0:4}")
plain=$work/2000000-plain
plain_short=$work/200000-plain
mkdir -p "$plain" "$plain_short"
[ -s "$plain/fort.10" ] || "$root/build/bench/bench/gen_catalogue" 2000000 1 plain > "$plain/fort.10"
[ -s "$plain_short/fort.10" ] || head -n 200000 "$plain/fort.10" > "$plain_short/fort.10"
echo "processors: one $one, two $two, four $four, all $all_cpus; $rounds pairs a comparison"
for dir in "$plain" "$plain_short"; do
  cd "$dir"
  cat fort.10 > /dev/null
  "$current"  # fort.11 exists: every run overwrites it in place
  echo "$(basename "$dir") ($(stat -L -c %s fort.10) bytes):"
  for cpus in "$two" "$four" "$all_cpus"; do
    read -r ratio a b < <(paired "$rounds" taskset -c "$cpus" "$current" -- taskset -c "$one" "$current")
    echo "  processors $cpus against $one: median of $rounds ratios $ratio (medians $a s against $b s)"
  done
  for cpus in "$one" "$two" "$four" "$all_cpus"; do
    read -r rss voluntary involuntary faults < <(/usr/bin/time -f '%M %w %c %R' taskset -c "$cpus" "$current" 2>&1 >/dev/null | tail -n 1)
    calls=""
    if command -v strace >/dev/null; then
      calls=$(strace -f -c -e trace=sched_yield,futex taskset -c "$cpus" "$current" 2>&1 >/dev/null |
              awk '$NF == "futex" || $NF == "sched_yield" { printf ", %s %s", $NF, $4 }')
    fi
    echo "  processors $cpus: peak RSS $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MiB, $faults page faults, context switches $voluntary voluntary, $involuntary involuntary${calls:-, no futex or sched_yield}"
  done
  cd "$root"
done
# The floor: reading the plain catalogue and overwriting a file of the same size in place, in the
# converter's blocks.
cd "$plain"
cp fort.10 floor.out
read -r s m < <(timed_runs 9 dd if=fort.10 of=floor.out bs=256K conv=notrunc status=none)
report "in-place copy (floor)" 2000000 "$(stat -L -c %s fort.10)" "$s" "$m"
rm -f floor.out
cd "$root"

if command -v valgrind >/dev/null; then
  # Instructions an event on one processor and on two, every thread counted: what the workers
  # cost beyond the work they take over.
  mixed_short=$work/200000
  mkdir -p "$mixed_short"
  [ -s "$mixed_short/fort.10" ] || "$root/build/bench/bench/gen_catalogue" 200000 1 > "$mixed_short/fort.10"
  for dir in "$plain_short" "$mixed_short"; do
    for cpus in "$one" "$two"; do
      refs=$(cd "$dir" && taskset -c "$cpus" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$current" 2>&1 |
             sed -n 's/.*refs: *//p' | tr -d ,)
      echo "instructions per event, all threads, processors $cpus, $(basename "$dir"): $(( refs / 200000 ))"
    done
  done
  dir=$work/200000
  shifted_short=$work/200000-shifted
  mkdir -p "$shifted_short"
  [ -s "$shifted_short/fort.10" ] || "$root/build/bench/bench/gen_catalogue" 200000 1 shifted > "$shifted_short/fort.10"
  for form in -q --json; do
    refs=$(cd "$shifted_short" && taskset -c 0 valgrind --tool=callgrind --callgrind-out-file=/dev/null \
             "$root/build/bench/catconv-check" "$form" 2>&1 >/dev/null | sed -n 's/.*refs: *//p' | tr -d ,) || true
    echo "instructions per event, catconv-check $form, every line a finding: $(( refs / 200000 ))"
  done
  dir=$work/200000
  mkdir -p "$dir"
  [ -s "$dir/fort.10" ] || "$root/build/bench/bench/gen_catalogue" 200000 1 > "$dir/fort.10"
  for binary in "$current" "$distribution" $previous "$root/build/bench/catconv-check -q" \
                "$root/build/bench/catconv-check -q --report=$dir/page.html"; do
    refs=$(cd "$dir" && taskset -c 0 valgrind --tool=callgrind --callgrind-out-file=/dev/null $binary 2>&1 |
           sed -n 's/.*refs: *//p' | tr -d ,) || true  # catconv-check's status 1 tells of findings
    echo "instructions per event on one processor ($binary): $(( refs / 200000 ))"
  done
fi

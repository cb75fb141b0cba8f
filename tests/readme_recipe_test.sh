#!/bin/sh
# The README's recipe for converting a catalogue of any name, run as written by a user who saved
# it as convert.sh: it converts a catalogue into a result of another name in another directory
# (names that look like options too); it ends with 1 when the check finds an event that would be
# lost, with 2 on trouble (an unreadable catalogue, a failing command); and a signal during the
# conversion ends it by that signal, with its scratch directory removed. In every case but the
# first, an older result stays as it was and nothing is left beside it.
# Usage: readme_recipe_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
. "$(dirname "$0")/test_tools.sh"
make_work_dir
# The first sh block after the recipe's heading.
awk '/^## Converting your own catalogue/ { on = 1; next }
     on && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source/README.md" >"$work/convert.sh"
[ -s "$work/convert.sh" ] || fail "no recipe in README.md"
awk 'length > 100 { print "a line of the recipe is longer than 100 columns: " $0; bad = 1 } END { exit bad }' \
    "$work/convert.sh"
PATH=$build:$PATH
export PATH
mkdir "$work/catalogues" "$work/results"
# A catalogue that loses no event (the lines of the sample that convert alone), and what catconv
# writes of it as fort.10.
grep -v -e '^longitude' -e 'not a record' "$source/examples/fort.10" | head -n 7 >"$work/catalogues/my catalogue.txt"
cp "$source/examples/faulty-catalogue.txt" "$work/catalogues/faulty.txt"
mkdir "$work/direct"
cp "$work/catalogues/my catalogue.txt" "$work/direct/fort.10"
(cd "$work/direct" && catconv) || fail "catconv failed on the catalogue"
cd "$work"
sh convert.sh "catalogues/my catalogue.txt" "results/my result.fort11" || fail "the recipe failed on the catalogue"
cmp "results/my result.fort11" direct/fort.11 || fail "the result is not what catconv writes"
# The sample catalogue: its header and text line are warnings, its record wrapped exactly over
# two lines loses nothing, so it converts into what catconv writes of it.
sh convert.sh "$source/examples/fort.10" results/sample.fort11 || fail "the recipe failed on examples/fort.10"
cmp results/sample.fort11 "$source/examples/expected.fort.11" || fail "the result of examples/fort.10 is not expected.fort.11"
rm results/sample.fort11
# Names that a command would read as options, in the working directory and below.
cp "catalogues/my catalogue.txt" ./-x.txt
mkdir ./-results
sh convert.sh -x.txt -r.fort11 || fail "the recipe failed on a catalogue named -x.txt"
cmp ./-r.fort11 direct/fort.11 || fail "the result of -x.txt is not what catconv writes"
sh convert.sh -x.txt -results/-r.fort11 || fail "the recipe failed on a result in -results/"
cmp ./-results/-r.fort11 direct/fort.11 || fail "the result in -results/ is not what catconv writes"
[ "$(ls -A ./-results)" = "-r.fort11" ] || fail "the recipe left files in -results/: $(ls -A ./-results)"

# older_result_kept WHAT: the recipe's last run left results/older.fort11 as it was, and nothing
# beside it.
older_result_kept() {
    [ "$(cat results/older.fort11)" = "an older result" ] || fail "$1: the older result was touched"
    [ "$(ls -A results)" = "$(printf 'my result.fort11\nolder.fort11')" ] || fail "$1: the recipe left files: $(ls -A results)"
}
echo "an older result" >results/older.fort11

# 38 KB of output, more than a limit of 8 blocks lets catconv write (and the messages fit in).
for i in $(seq 100); do cat "catalogues/my catalogue.txt"; done >catalogues/long.txt
# Each case: the status it must end with, what it is, and the command, run by sh in $work.
mkdir shims
printf '#!/bin/sh\necho "ln: a failure" >&2\nexit 1\n' >shims/ln
chmod +x shims/ln
while IFS='|' read -r expected what command; do
    status=0
    sh -c "$command" - >"out.txt" 2>&1 || status=$?
    [ "$status" = "$expected" ] || { cat out.txt; fail "$what: the recipe ended with $status, not $expected"; }
    older_result_kept "$what"
done <<'CASES'
1|a catalogue that loses events|sh convert.sh catalogues/faulty.txt results/older.fort11
2|a catalogue that does not exist|sh convert.sh "no such.txt" results/older.fort11
2|a directory as the catalogue|sh convert.sh catalogues results/older.fort11
2|one argument|sh convert.sh "catalogues/my catalogue.txt"
2|a result in a directory that does not exist|sh convert.sh "catalogues/my catalogue.txt" results/none/r
2|mv failing (the result named as a directory)|sh convert.sh "catalogues/my catalogue.txt" results/older.fort11/
2|catconv failing (a file-size limit)|ulimit -f 8 && sh convert.sh catalogues/long.txt results/older.fort11
2|ln failing|PATH=$PWD/shims:$PATH sh convert.sh "catalogues/my catalogue.txt" results/older.fort11
CASES
# A failing ln (the last case) stops it: nothing runs after it.
[ "$(tail -n 1 out.txt)" = "ln: a failure" ] || fail "the recipe went on after ln failed: $(cat out.txt)"

# The CSV snippet of the same section, on a CSV as FDSN services give it: quoted cells with commas
# after the five columns, a time without a fraction of a second, a last second of a year, a line
# with an empty cell (left out, and said), a CRLF line end; and the same columns in another order.
# Through the recipe, it converts into the lines below, every one as the CSV has it.
awk '/^### A CSV catalogue/ { on = 1; next }
     on && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source/README.md" >csv.sh
[ -s csv.sh ] || fail "no CSV snippet in README.md"
awk 'length > 100 { print "a line of the CSV snippet is longer than 100 columns: " $0; bad = 1 } END { exit bad }' csv.sh
mkdir csv
cat >csv/usgs.csv <<'CSV'
time,latitude,longitude,depth,mag,magType,nst,gap,dmin,rms,net,id,updated,place,type
2009-07-14T05:30:12.340Z,33.9,-116.5,10.5,3.2,ml,30,50,0.1,0.2,ci,ci1,2009-07-15T00:00:00.000Z,"10km SW of Idyllwild, CA",earthquake
2009-12-31T23:59:58.500Z,34.0415,-117.8712,8.33,2.7,ml,,,,,ci,ci2,2010-01-01T00:00:00.000Z,"5km N of Pomona, CA",earthquake
2010-02-27T06:34:11Z,-35.909,-72.733,22.9,8.8,mww,,,,,us,us3,2010-03-01T00:00:00.000Z,"offshore Bio-Bio, Chile",earthquake
2010-03-01T01:02:03.000Z,35.0,-118.0,,1.1,ml,,,,,ci,ci4,,"no depth, CA",earthquake
CSV
printf '2011-03-11T05:46:24.120Z,38.297,142.373,29,9.1,mww,,,,,us,us5,,"near Honshu, Japan",earthquake\r\n' >>csv/usgs.csv
cat >csv/expected.fort11 <<'LINES'
2009  7 14  5 30 12.34  33.9000 -116.5000  10.50  3.20
2009 12 31 23 59 58.50  34.0415 -117.8712   8.33  2.70
2010  2 27  6 34 11.00 -35.9090  -72.7330  22.90  8.80
2011  3 11  5 46 24.12  38.2970  142.3730  29.00  9.10
LINES
# The same columns in another order, latitude last: its CRLF line end follows a value.
awk -F, -v OFS=, 'NR < 6 { print $5, $4, $1, $3, $2 }' csv/usgs.csv >csv/reordered.csv
printf '9.1,29,2011-03-11T05:46:24.120Z,142.373,38.297\r\n' >>csv/reordered.csv
for name in usgs reordered; do
    mkdir "csv/$name"
    cp "csv/$name.csv" "csv/$name/catalogue.csv"
    (cd "csv/$name" && sh ../../csv.sh) 2>"csv/$name.err" || fail "$name.csv: the CSV snippet failed: $(cat "csv/$name.err")"
    [ "$(cat "csv/$name.err")" = "line 5: an empty cell, left out" ] || fail "$name.csv: the snippet said: $(cat "csv/$name.err")"
    sh convert.sh "csv/$name/catalogue.txt" "csv/$name.fort11" 2>"csv/$name.check" || fail "$name.csv: the recipe failed"
    grep -q ': 4 lines, 4 events converted, 0 lost, 0 changed$' "csv/$name.check" ||
        fail "$name.csv: catconv-check said: $(cat "csv/$name.check")"
    cmp "csv/$name.fort11" csv/expected.fort11 || fail "$name.csv: the result is not the CSV's events"
done
# A CSV without one of the five columns.
mkdir csv/nomag
awk -F, -v OFS=, '{ print $1, $2, $3, $4 }' csv/usgs.csv >csv/nomag/catalogue.csv
status=0
(cd csv/nomag && sh ../../csv.sh) 2>csv/nomag.err || status=$?
[ "$status" = 2 ] || fail "the CSV snippet ended with $status on a CSV without mag"
grep -q 'no time, latitude, longitude, depth or mag column' csv/nomag.err || fail "the snippet said: $(cat csv/nomag.err)"

# A signal while catconv converts. The catalogue is a FIFO, so that the conversion waits, half
# done, for lines that have yet to come: the test first feeds the check with the catalogue and
# waits for its summary, then holds the FIFO open with the catalogue's lines in it, waits for
# catconv to create fort.11, and sends the signal to the recipe's process group (as a terminal
# does for Ctrl-C, and a job manager for TERM) or to the shell alone (as `kill PID` does; the
# shell then ends by it as soon as catconv ends). The recipe runs with every signal at its default
# action, in a session of its own.
# wait_for TEST...: polls until TEST succeeds; fails after 60 seconds.
wait_for() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -lt 1200 ] || fail "waited 60 seconds for: $*"
        sleep 0.05
    done
}
summary_printed() { grep -q 'events converted' err.txt; }
catconv_started() { ls results/catconv.*/fort.11 >/dev/null 2>&1; }
mkfifo catalogues/fifo.txt
shells=dash
command -v bash >/dev/null 2>&1 && shells="dash bash"
for shell in $shells; do
    while read -r signal number target; do
        what="$signal to the $target under $shell"
        env --default-signal setsid "$shell" convert.sh catalogues/fifo.txt results/older.fort11 >out.txt 2>err.txt &
        recipe=$!
        timeout 60 sh -c 'cat "$1" >"$2"' - "catalogues/my catalogue.txt" catalogues/fifo.txt ||
            fail "$what: the check did not read the catalogue"
        wait_for summary_printed
        exec 3<>catalogues/fifo.txt
        cat "catalogues/my catalogue.txt" >&3
        wait_for catconv_started
        if [ "$target" = group ]; then kill -s "$signal" -- "-$recipe"; else kill -s "$signal" "$recipe"; fi
        exec 3>&-
        status=0
        wait "$recipe" || status=$?
        [ "$status" = $((128 + number)) ] ||
            { cat out.txt err.txt; fail "$what: the recipe ended with $status, not $((128 + number))"; }
        older_result_kept "$what"
    done <<'SIGNALS'
INT 2 group
TERM 15 group
HUP 1 group
TERM 15 shell
SIGNALS
done
exit 0

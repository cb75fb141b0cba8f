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

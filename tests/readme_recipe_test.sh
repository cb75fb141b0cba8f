#!/bin/sh
# The README's recipe for converting a catalogue of any name, run as written by a user who saved
# it as convert.sh: it converts the sample into a result of another name in another directory,
# and it leaves an older result as it was when the check finds an event that would be lost.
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
echo "an older result" >"results/older.fort11"
status=0
sh convert.sh catalogues/faulty.txt results/older.fort11 >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "the recipe ended with $status on a catalogue that loses events"
[ "$(cat results/older.fort11)" = "an older result" ] || fail "the older result was touched"
[ "$(ls results)" = "$(printf 'my result.fort11\nolder.fort11')" ] || fail "the recipe left files: $(ls results)"
exit 0

#!/bin/sh
# The README's quick start as a new user runs it: its first command, in a fresh copy of the
# source tree, builds catconv, converts the sample and says that fort.11 is as expected. (The
# second command is the test suite this test belongs to.)
# Usage: readme_quick_start_test.sh SOURCE_DIR
set -eu
source=$1
. "$(dirname "$0")/test_tools.sh"
make_work_dir
# The quick start's commands: the first sh block after its heading; a line ending in && goes on.
awk '/^## Quick start/ { on = 1; next }
     on && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source/README.md" >"$work/commands"
awk 'length > 100 { print "a quick start line is longer than 100 columns: " $0; bad = 1 } END { exit bad }' \
    "$work/commands"
awk '{ print } !/&&$/ { exit }' "$work/commands" >"$work/first"
[ "$(wc -l <"$work/first")" -ge 1 ] || fail "no quick start in README.md"
copy_source_tree "$source" "$work/tree"
(cd "$work/tree" && sh "$work/first") >"$work/out" 2>&1 || { cat "$work/out"; fail "the first command failed"; }
tail -n 1 "$work/out" | grep -qx 'as expected' || { tail -n 20 "$work/out"; fail "it did not say the sample is as expected"; }
cmp "$work/tree/examples/fort.11" "$source/examples/expected.fort.11" || fail "the sample's fort.11 differs"
exit 0

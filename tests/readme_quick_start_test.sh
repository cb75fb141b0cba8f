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
# Exactly two commands: the sample, then the whole test suite.
[ "$(grep -c -v -e '&&$' -e '\\$' "$work/commands")" = 2 ] || fail "the quick start is not two commands: $(cat "$work/commands")"
[ "$(tail -n 1 "$work/commands")" = "cmake --workflow --preset test" ] || fail "the quick start's second command does not run the tests"
# Right after it, one apt install command: the build's packages and every tool the tests drive.
awk '/^## Quick start/ { on = 1; next }
     on && /^## / { exit }
     on && /^```sh$/ { block += 1; next }
     block == 2 && /^```$/ { exit }
     block == 2 { print }' "$source/README.md" | sed 's/\\$//' | tr '\n' ' ' >"$work/apt"
set -- $(cat "$work/apt")
[ "${1:-} ${2:-} ${3:-}" = "sudo apt install" ] || fail "no apt install after the quick start: $(cat "$work/apt")"
shift 3
packages=" $* "
# The packages of the TOOL=PACKAGE arguments of require_tools in the shell tests (continued lines
# too; not dpkg, which every Debian system has), and those the C++ tests skip without.
needed="cmake make g++ libgtest-dev libgmock-dev libexpat1-dev fiu-utils chromium-headless-shell
$(awk '/^ *require_tools (skips|ci-fails) / { on = 1 } on { print; if (!/\\$/) on = 0 }' "$(dirname "$0")"/*.sh |
    tr ' ' '\n' | grep '^[a-z-]*=' | sed 's/.*=//' | grep -v -x dpkg | sort -u)"
for package in $needed; do
    case $packages in *" $package "*) ;; *) fail "the apt install line after the quick start lacks $package" ;; esac
done
copy_source_tree "$source" "$work/tree"
(cd "$work/tree" && sh "$work/first") >"$work/out" 2>&1 || { cat "$work/out"; fail "the first command failed"; }
tail -n 1 "$work/out" | grep -qx 'as expected' || { tail -n 20 "$work/out"; fail "it did not say the sample is as expected"; }
cmp "$work/tree/examples/fort.11" "$source/examples/expected.fort.11" || fail "the sample's fort.11 differs"
exit 0

#!/bin/sh
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): says why each skipped test was skipped,
# on the console and not only in ctest's log, from the list the skipping tests write: one line a
# test, "skipped: TEST: why".
# Usage: print_skipped.sh LIST
[ -s "$1" ] || exit 0
echo "Why tests were skipped:"
sort -u "$1"
exit 0

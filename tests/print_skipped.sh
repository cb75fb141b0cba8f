#!/bin/sh
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): says why each skipped test was skipped,
# on the console and not only in ctest's log, from the list the skipping tests write.
# Usage: print_skipped.sh LIST
[ -f "$1" ] && sort "$1"
exit 0

#!/bin/sh
# Why a test was skipped, as ctest prints it after the run: a shell test's reason names the test
# (as ctest names it) and the one tool it misses with its Debian package; in CI a tool that the CI
# installs fails the test instead; a C++ test's reason names the test; the list is printed sorted
# under a heading, and nothing when no test skipped.
# Usage: skip_reasons_test.sh SOURCE_DIR TEST_BINARY
set -eu
source=$1
tests=$2
. "$(dirname "$0")/test_tools.sh"
make_work_dir
# ctest gives each shell test its name.
[ "${CATCONV_TEST_NAME:-}" = Tests.SkipReasonsNameTheTestAndTheTool ] ||
    fail "ctest gave the test the name '${CATCONV_TEST_NAME:-}'"

# A shell test that needs sh (there), then two tools that are not.
cat >"$work/needs.sh" <<EOF
. "$source/tests/test_tools.sh"
require_tools "\$1" sh=dash catconv-no-such-tool=catconv-tools catconv-nor-this=other-tools
echo "ran"
EOF
# Each case: the status it must end with, what the list must hold then, and the command.
while IFS='|' read -r expected listed command; do
    rm -f "$work/list"
    status=0
    (cd "$work" && env -u CI -u CATCONV_TEST_NAME CATCONV_SKIPPED_TESTS="$work/list" sh -c "$command") \
        >"$work/out" 2>&1 || status=$?
    [ "$status" = "$expected" ] || fail "$command: status $status, not $expected: $(cat "$work/out")"
    [ "$(cat "$work/list" 2>/dev/null || true)" = "$listed" ] ||
        fail "$command: the list holds '$(cat "$work/list" 2>/dev/null || true)', not '$listed'"
done <<'CASES'
77|skipped: Some.Test: catconv-no-such-tool is not installed (Debian package catconv-tools)|CATCONV_TEST_NAME=Some.Test sh needs.sh skips
77|skipped: Some.Test: catconv-no-such-tool is not installed (Debian package catconv-tools)|CATCONV_TEST_NAME=Some.Test sh needs.sh ci-fails
77|skipped: needs.sh: catconv-no-such-tool is not installed (Debian package catconv-tools)|sh needs.sh skips
77|skipped: Some.Test: catconv-no-such-tool is not installed (Debian package catconv-tools)|CI=true CATCONV_TEST_NAME=Some.Test sh needs.sh skips
1||CI=true CATCONV_TEST_NAME=Some.Test sh needs.sh ci-fails
CASES
grep -qx 'catconv-no-such-tool is not installed (Debian package catconv-tools)' "$work/out" ||
    fail "the test's own output does not say why: $(cat "$work/out")"

# A C++ test that skips itself (unless asked to run: it takes long).
rm -f "$work/list"
env -u CATCONV_EXHAUSTIVE CATCONV_SKIPPED_TESTS="$work/list" "$tests" --gtest_filter=EditF.AgreesWithPrintfOnEveryFloat \
    >"$work/out" 2>&1 || { cat "$work/out"; fail "the C++ test did not skip"; }
[ "$(cat "$work/list")" = "skipped: EditF.AgreesWithPrintfOnEveryFloat: set CATCONV_EXHAUSTIVE=1" ] ||
    fail "the C++ test's reason: $(cat "$work/list")"

# What ctest prints after the run.
printf 'skipped: B.Test: why\nskipped: A.Test: why not\n' >"$work/list"
[ "$(sh "$source/tests/print_skipped.sh" "$work/list")" = "$(printf 'Why tests were skipped:\nskipped: A.Test: why not\nskipped: B.Test: why')" ] ||
    fail "print_skipped.sh printed: $(sh "$source/tests/print_skipped.sh" "$work/list")"
: >"$work/list"
[ -z "$(sh "$source/tests/print_skipped.sh" "$work/list")" ] || fail "print_skipped.sh printed a heading for no test"
[ -z "$(sh "$source/tests/print_skipped.sh" "$work/none")" ] || fail "print_skipped.sh printed something without a list"
exit 0

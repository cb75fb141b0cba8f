# Shared by the shell tests (sourced).

# require_tools MODE TOOL=PACKAGE...: a missing TOOL (from the Debian PACKAGE) skips the test
# (exit 77, which ctest counts as skipped); with MODE ci-fails it fails the test in CI (CI=true),
# which installs every tool. The reason names the test (CATCONV_TEST_NAME, which ctest sets; the
# script's name when run by hand) and the first tool missing, and goes to the list of skipped
# tests that ctest prints after the run.
require_tools() {
    mode=$1
    shift
    for needed in "$@"; do
        tool=${needed%%=*}
        package=${needed#*=}
        command -v "$tool" >/dev/null 2>&1 && continue
        reason="$tool is not installed (Debian package $package)"
        echo "$reason"
        [ "$mode" = ci-fails ] && [ "${CI:-}" = true ] && exit 1
        [ -n "${CATCONV_SKIPPED_TESTS:-}" ] &&
            echo "skipped: ${CATCONV_TEST_NAME:-${0##*/}}: $reason" >>"$CATCONV_SKIPPED_TESTS"
        exit 77
    done
}

# render_page PAGE: fails when man warns about the page; else sets `rendered` to its text as one
# long line, runs of white space made single blanks.
render_page() {
    require_tools skips man=man-db col=bsdextrautils
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$1" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "man -l $1 warns:"
        echo "$warnings"
        exit 1
    fi
    rendered=$(MANWIDTH=1000 LC_ALL=C.UTF-8 man -l "$1" 2>/dev/null | col -b | tr -s ' \t\n' '   ')
}

# fail MESSAGE...: says what is wrong and fails the test.
fail() {
    echo "$*"
    exit 1
}

# A scratch directory in $work, removed when the test ends.
make_work_dir() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}


# copy_source_tree SOURCE DEST: a copy of the tree as git sees it (new files too, ignored ones
# not), without any build tree.
copy_source_tree() {
    mkdir "$2"
    if git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$1" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$2")
    else
        (cd "$1" && tar --exclude=./build -cf - .) | (cd "$2" && tar -xf -)
    fi
}

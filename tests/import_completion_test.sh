#!/bin/bash
# catconv-import's bash completion offers its options, the formats, the field names of
# --columns and --fixed, and file names.
# Usage: import_completion_test.sh COMPLETION_FILE
set -eu
. "$1"
status=0
# complete WORDS... : COMPREPLY for the last word, one a line, sorted.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _catconv_import 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
    local expected=$1
    shift
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$expected" ]; then
        echo "completing '$*': expected"
        echo "$expected"
        echo "got"
        echo "$got"
        status=1
    fi
}
expect "--format=" catconv-import --for
expect "--format=fdsn-text
--format=fixed" catconv-import --format=f
expect "--columns=latitude=" catconv-import --columns=lat
expect "--fixed=year=1-4,month=" catconv-import --fixed=year=1-4,mo
expect "--missing=reject" catconv-import --missing=r
expect "--help" catconv-import --he
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/events.csv" "$work/events.xml"
expect "$work/events.csv
$work/events.xml" catconv-import "$work/ev"
exit $status

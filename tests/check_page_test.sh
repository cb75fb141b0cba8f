#!/bin/sh
# The checker's manual page renders without a warning and names every code of its findings, as
# the source emits them.
# Usage: check_page_test.sh PAGE CHECK_SOURCE
set -eu
page=$1
source=$2
for tool in man col; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (Debian: man-db, bsdextrautils)"
        exit 77
    fi
done
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "man -l $page warns:"
    echo "$warnings"
    exit 1
fi
rendered=$(MANWIDTH=1000 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | col -b | tr -s ' \t\n' '   ')
# The codes: the string after the column in each emit(kind, line, column, "code", ...).
codes=$(tr -s ' \n' '  ' < "$source" | grep -o 'emit(finding_kind::[a-z]*, [^,]*, [^,]*, "[a-z-]*"' |
        sed 's/.*"\([a-z-]*\)"$/\1/' | sort -u)
status=0
count=0
for code in $codes; do
    count=$((count + 1))
    case "$rendered" in
    *"$code"*) ;;
    *) echo "not in $page: the finding code \"$code\""; status=1 ;;
    esac
done
if [ "$count" -lt 10 ]; then
    echo "only $count codes found: the source has changed shape"
    exit 1
fi
exit $status

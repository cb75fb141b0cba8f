#!/bin/sh
# The manual page renders without a warning, and it quotes every text catconv writes to standard
# error: each string of the diagnostics sources, and the format text of the output lines.
# Usage: man_page_test.sh PAGE FORMAT_HEADER DIAGNOSTICS_SOURCE...
set -eu
page=$1
format_header=$2
shift 2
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
# One long line of the rendered text, runs of white space made single blanks.
rendered=$(MANWIDTH=1000 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | col -b | tr -s ' \t\n' '   ')
status=0
count=0
format=$(sed -n 's/.*output_format_text = "\([^"]*\)".*/\1/p' "$format_header")
case "$rendered" in
*"$format"*) ;;
*) echo "not in $page: the format text \"$format\""; status=1 ;;
esac
[ -n "$format" ] || { echo "no format text in $format_header"; exit 1; }
for source in "$@"; do
    # The string literals of the source, one a line, without their line feeds and outer blanks.
    texts=$(grep -v -e '^#include' -e '^ *//' "$source" | grep -o '"[^"]*"' | sed -e 's/^"//' -e 's/"$//' -e 's/\\n//g' \
                -e 's/^ *//' -e 's/ *$//' -e 's/^: *//')
    while IFS= read -r text; do
        [ -n "$text" ] || continue
        count=$((count + 1))
        case "$rendered" in
        *"$text"*) ;;
        *) echo "not in $page: \"$text\" (from $source)"; status=1 ;;
        esac
    done <<END
$texts
END
done
if [ "$count" -lt 20 ]; then
    echo "only $count texts found: the sources have changed shape"
    exit 1
fi
exit $status

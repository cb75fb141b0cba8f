#!/bin/sh
# The manual page renders without a warning, and it quotes every text catconv writes to standard
# error: each string of the diagnostics sources, and the format text of the output lines.
# Usage: man_page_test.sh PAGE FORMAT_HEADER DIAGNOSTICS_SOURCE...
set -eu
page=$1
format_header=$2
shift 2
. "$(dirname "$0")/test_tools.sh"
render_page "$page"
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

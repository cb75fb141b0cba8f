#!/bin/sh
# The checker's manual page renders without a warning and names every code of its findings, as
# the source emits them.
# Usage: check_page_test.sh PAGE CHECK_SOURCE
set -eu
page=$1
source=$2
. "$(dirname "$0")/test_tools.sh"
render_page "$page"
# The codes: each entry {"code", finding_kind::...} of the table of codes.
codes=$(tr -s ' \n' '  ' < "$source" | grep -o '{"[a-z-]*", finding_kind::' | sed 's/{"\([a-z-]*\)".*/\1/' | sort -u)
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

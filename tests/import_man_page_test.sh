#!/bin/sh
# catconv-import's manual page renders without a warning, and names every finding code and
# every option of the program.
# Usage: import_man_page_test.sh PAGE REPORT_SOURCE MAIN_SOURCE
set -eu
page=$1
. "$(dirname "$0")/test_tools.sh"
render_page "$page"
status=0
# The codes: the quoted names in the report's table of codes, each the tag of its paragraph
# under DIAGNOSTICS (".B two\-digit\-year").
codes=$(sed -n 's/^ *{"\([a-z-]*\)", \(true\|false\)},$/\1/p' "$2")
[ "$(echo "$codes" | wc -l)" -ge 9 ] || fail "no table of codes in $2: the source has changed shape"
# The options: what the command line compares arguments with.
options=$(grep -o '"--[a-z-]*=\?"' "$3" | tr -d '"' | sort -u)
[ "$(echo "$options" | wc -l)" -ge 8 ] || fail "no options found in $3: the source has changed shape"
for code in $codes; do
    tag=".B $(printf '%s' "$code" | sed 's/-/\\-/g')"
    grep -qxF "$tag" "$page" || { printf 'no paragraph for the code %s in %s (a line %s)\n' "$code" "$page" "$tag"; status=1; }
done
for text in $options; do
    case "$rendered" in
    *"$text"*) ;;
    *) echo "not in $page: $text"; status=1 ;;
    esac
done
exit $status

#!/bin/sh
# cmake --install puts catconv-import, its compressed manual page and its bash completion in
# place, beside catconv's own.
# Usage: import_install_test.sh BUILD_DIR
set -eu
. "$(dirname "$0")/test_tools.sh"
make_work_dir
cmake --install "$1" --prefix "$work/usr" >/dev/null
for file in bin/catconv-import share/man/man1/catconv-import.1.gz; do
    [ -f "$work/usr/$file" ] || fail "not installed: $file"
done
completion=$(find "$work/usr" -path '*bash-completion/completions/catconv-import')
[ -n "$completion" ] || fail "not installed: the bash completion"
[ "$(dirname "$completion")" = "$(dirname "$(find "$work/usr" -path '*bash-completion/completions/catconv-check')")" ] ||
    fail "the completion is not beside catconv-check's"
gzip -t "$work/usr/share/man/man1/catconv-import.1.gz" || fail "the manual page is no gzip file"
printf 'time,latitude,longitude,depth,mag\n2016-01-01T00:00:00Z,1,2,3,4\n' >"$work/events.csv"
out=$("$work/usr/bin/catconv-import" -q "$work/events.csv" 2>/dev/null)
[ "$out" = "2 1 2016 1 1 4 3 0 0 00" ] || fail "the installed program wrote: $out"

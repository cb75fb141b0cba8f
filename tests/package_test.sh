#!/bin/sh
# Builds the Debian package from a build tree, unpacks it into a scratch root with dpkg -x, checks
# its metadata and files, and runs the installed catconv on the sample catalogue it ships.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
# A missing tool skips the test on a developer's machine, and fails it in CI, which installs them.
. "$(dirname "$0")/test_tools.sh"
require_tools ci-fails "cmake, dpkg, dpkg-dev, file, lintian, binutils" cpack dpkg-deb dpkg-shlibdeps file lintian objcopy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
set -- "$work"/package/*.deb
[ -f "$1" ] || { echo "no .deb made"; cat "$work/cpack.log"; exit 1; }
deb=$1
fail() { echo "$*"; exit 1; }
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = catconv ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = science ] || fail "Section: $(field Section)"
field Version | grep -q '^[0-9]' || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | grep -q 'earthquake catalogue' || fail "Description: $(field Description)"
field Depends | grep -q 'libc6' || fail "Depends: $(field Depends)"

# lintian, pedantic: nothing but the maintainer's address (a placeholder until
# CATCONV_PACKAGE_CONTACT names a real one), which it flags in the Maintainer field and the
# changelog's trailer.
lintian --pedantic -I --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
grep -v -e 'running with root privileges' -e 'malformed-contact Maintainer' -e 'bogus-mail-host' \
    "$work/lintian.txt" >"$work/lintian-rest.txt" || true
if [ -s "$work/lintian-rest.txt" ]; then
    echo "lintian reports:"
    cat "$work/lintian-rest.txt"
    exit 1
fi

dpkg -x "$deb" "$work/root"
for file in usr/bin/catconv usr/bin/catconv-check usr/share/man/man1/catconv.1.gz \
            usr/share/man/man1/catconv-check.1.gz usr/share/doc/catconv/README.md \
            usr/share/doc/catconv/copyright usr/share/doc/catconv/changelog.gz \
            usr/share/doc/catconv/examples/faulty-catalogue.txt \
            usr/share/doc/catconv/examples/faulty-catalogue.check \
            usr/share/doc/catconv/examples/fort.10 usr/share/doc/catconv/examples/fort.11 \
            usr/share/lintian/overrides/catconv usr/share/bash-completion/completions/catconv-check; do
    [ -f "$work/root/$file" ] || fail "missing from the package: /$file"
done
[ -x "$work/root/usr/bin/catconv" ] || fail "/usr/bin/catconv is not executable"
for gz in usr/share/man/man1/catconv.1.gz usr/share/man/man1/catconv-check.1.gz usr/share/doc/catconv/changelog.gz; do
    gzip -t "$work/root/$gz" || fail "/$gz is not a valid gzip file"
done
# The user's README, not the developers' one.
size=$(wc -c <"$work/root/usr/share/doc/catconv/README.md")
[ "$size" -le 4096 ] || fail "the installed README has $size bytes: compress it or keep it short"
! grep -q -e 'libFuzzer' -e 'ctest' "$work/root/usr/share/doc/catconv/README.md" || fail "a developers' README is installed"
readelf -p .comment "$work/root/usr/bin/catconv" 2>/dev/null | grep -q GCC && fail "/usr/bin/catconv keeps its .comment"

mkdir "$work/run"
cp "$work/root/usr/share/doc/catconv/examples/fort.10" "$work/run/"
(cd "$work/run" && "$work/root/usr/bin/catconv") || fail "the installed catconv failed: status $?"
cmp "$work/run/fort.11" "$source/examples/expected.fort.11" || fail "the installed catconv wrote another fort.11"
(cd "$work/run" && "$work/root/usr/bin/catconv-check" -q) 2>"$work/check.txt" || [ $? -eq 1 ] ||
    fail "the installed catconv-check failed: $(cat "$work/check.txt")"
grep -q '^fort.10: .* events converted' "$work/check.txt" || fail "catconv-check said: $(cat "$work/check.txt")"
echo "$(basename "$deb"): $(field Depends)"

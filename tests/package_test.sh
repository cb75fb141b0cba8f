#!/bin/sh
# The Debian package, made twice: as the README makes it (the release preset's configuration,
# with a maintainer's address) and from the build tree under test. Each is checked by lintian
# (pedantic, informational tags included), unpacked into a scratch root with dpkg -x, its metadata
# and files checked, and the installed catconv run on the sample catalogue it ships.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
# A missing tool skips the test on a developer's machine, and fails it in CI, which installs them.
. "$(dirname "$0")/test_tools.sh"
require_tools ci-fails cmake=cmake cpack=cmake dpkg-deb=dpkg dpkg-shlibdeps=dpkg-dev file=file lintian=lintian \
    objcopy=binutils strings=binutils readelf=binutils
make_work_dir

# make_package NAME BUILD_TREE: the package of BUILD_TREE as $work/NAME/*.deb, into `deb`.
make_package() {
    if ! cpack --config "$2/CPackConfig.cmake" -G DEB -B "$work/$1" >"$work/$1.log" 2>&1; then
        cat "$work/$1.log"
        fail "cpack failed for the $1 package"
    fi
    set -- "$work/$1"/*.deb
    [ -f "$1" ] || fail "no .deb made in $1"
    deb=$1
}

# check_package NAME DEB TAG...: lintian reports nothing on DEB but the TAGs; its metadata and
# files are those of catconv's package, and the catconv it installs converts the sample.
check_package() {
    name=$1
    deb=$2
    shift 2
    lintian --pedantic -I --tag-display-limit 0 "$deb" >"$work/$name-lintian.txt" 2>&1 || true
    grep -v -e 'running with root privileges' "$work/$name-lintian.txt" >"$work/$name-lintian-rest.txt" || true
    for tag in "$@"; do
        grep -v -e "$tag" "$work/$name-lintian-rest.txt" >"$work/$name-lintian-next.txt" || true
        mv "$work/$name-lintian-next.txt" "$work/$name-lintian-rest.txt"
    done
    if [ -s "$work/$name-lintian-rest.txt" ]; then
        echo "lintian reports on the $name package:"
        cat "$work/$name-lintian-rest.txt"
        exit 1
    fi

    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = catconv ] || fail "$name: Package: $(field Package)"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "$name: Architecture: $(field Architecture)"
    [ "$(field Section)" = science ] || fail "$name: Section: $(field Section)"
    field Version | grep -q '^[0-9]' || fail "$name: Version: $(field Version)"
    [ -n "$(field Maintainer)" ] || fail "$name: no Maintainer"
    field Description | grep -q 'earthquake catalogue' || fail "$name: Description: $(field Description)"
    field Depends | grep -q 'libc6' || fail "$name: Depends: $(field Depends)"

    root=$work/$name-root
    dpkg -x "$deb" "$root"
    doc=usr/share/doc/catconv
    for file in usr/bin/catconv usr/bin/catconv-check usr/share/man/man1/catconv.1.gz \
                usr/share/man/man1/catconv-check.1.gz $doc/README.md $doc/copyright $doc/changelog.gz \
                $doc/examples/faulty-catalogue.txt $doc/examples/faulty-catalogue.check \
                $doc/examples/fort.10 $doc/examples/fort.11 $doc/examples/convert.sh \
                usr/share/lintian/overrides/catconv usr/share/bash-completion/completions/catconv-check; do
        [ -f "$root/$file" ] || fail "$name: missing from the package: /$file"
    done
    # The licence and the changelog in Debian's form only (copyright, changelog.gz).
    for file in LICENSE CHANGELOG.md; do
        [ -e "$root/$doc/$file" ] && fail "$name: the package has /$doc/$file beside Debian's form of it"
    done
    [ -x "$root/usr/bin/catconv" ] || fail "$name: /usr/bin/catconv is not executable"
    for gz in usr/share/man/man1/catconv.1.gz usr/share/man/man1/catconv-check.1.gz $doc/changelog.gz; do
        gzip -t "$root/$gz" || fail "$name: /$gz is not a valid gzip file"
    done
    # The user's README, not the developers' one.
    size=$(wc -c <"$root/$doc/README.md")
    [ "$size" -le 4096 ] || fail "$name: the installed README has $size bytes: compress it or keep it short"
    ! grep -q -e 'libFuzzer' -e 'ctest' "$root/$doc/README.md" || fail "$name: a developers' README is installed"
    readelf -p .comment "$root/usr/bin/catconv" 2>/dev/null | grep -q GCC && fail "$name: /usr/bin/catconv keeps its .comment"

    mkdir "$work/$name-run"
    cp "$root/$doc/examples/fort.10" "$work/$name-run/"
    (cd "$work/$name-run" && "$root/usr/bin/catconv") || fail "$name: the installed catconv failed: status $?"
    cmp "$work/$name-run/fort.11" "$source/examples/expected.fort.11" || fail "$name: the installed catconv wrote another fort.11"
    (cd "$work/$name-run" && "$root/usr/bin/catconv-check" -q) 2>"$work/$name-check.txt" || [ $? -eq 1 ] ||
        fail "$name: the installed catconv-check failed: $(cat "$work/$name-check.txt")"
    grep -q '^fort.10: .* events converted' "$work/$name-check.txt" || fail "$name: catconv-check said: $(cat "$work/$name-check.txt")"
    # The README's recipe, as the user README says to run it.
    (cd "$work/$name-run" && PATH="$root/usr/bin:$PATH" sh "$root/$doc/examples/convert.sh" fort.10 sample.fort11) \
        2>"$work/$name-recipe.txt" || fail "$name: convert.sh failed on the sample: $(cat "$work/$name-recipe.txt")"
    cmp "$work/$name-run/sample.fort11" "$source/examples/expected.fort.11" || fail "$name: convert.sh wrote another result"
    echo "$name: $(basename "$deb"): $(field Depends)"
}

# As the README makes it. Its maintainer has an address, so lintian has nothing to say.
(cd "$source" && cmake --preset release -B "$work/release" -DCATCONV_PACKAGE_CONTACT="Your Name <you@example.org>") \
    >"$work/release-build.log" 2>&1 || { cat "$work/release-build.log"; fail "the release preset does not configure"; }
cmake --build "$work/release" -j 4 >>"$work/release-build.log" 2>&1 ||
    { tail -n 30 "$work/release-build.log"; fail "the release preset does not build"; }
make_package release "$work/release"
check_package release "$deb"

# The build tree under test, with the default maintainer: lintian flags its missing address, in
# the Maintainer field and in the changelog's trailer, and nothing else; in a Debug build, which
# is not optimised and so has no fortified calls, also those.
make_package build "$build"
if grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Debug$' "$build/CMakeCache.txt"; then
    check_package build "$deb" 'malformed-contact Maintainer' 'bogus-mail-host-in-debian-changelog' \
        'hardening-no-fortify-functions'
else
    check_package build "$deb" 'malformed-contact Maintainer' 'bogus-mail-host-in-debian-changelog'
fi

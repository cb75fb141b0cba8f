#!/bin/sh
# Two builds of this source from different directories make bit-identical Debian packages.
# Usage: reproducible_test.sh SOURCE_DIR
set -eu
source=$1
. "$(dirname "$0")/test_tools.sh"
require_tools ci-fails cmake=cmake cpack=cmake dpkg-shlibdeps=dpkg-dev objcopy=binutils strings=binutils
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in "$work/one" "$work/two/deeper/build"; do
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCATCONV_TESTS=OFF >"$work/log" 2>&1 ||
        { cat "$work/log"; exit 1; }
    cmake --build "$dir" -j 4 >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
    (cd "$dir" && cpack -G DEB) >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
done
if ! cmp "$work"/one/*.deb "$work"/two/deeper/build/*.deb; then
    echo "two builds gave different packages"
    exit 1
fi
echo "$(basename "$work"/one/*.deb): the same from two build directories"

#!/bin/sh
# A distribution's build flags rule: a CMAKE_BUILD_TYPE=None build with the distribution's
# optimisation and _FORTIFY_SOURCE level compiles with exactly those, while a plain Release build
# still gets the default hardening; and cmake --install puts the programs, the manual pages, the
# user documentation, the examples and the bash completion into any prefix, but none of Debian's
# own files, which only the package has.
# Usage: build_and_install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
. "$(dirname "$0")/test_tools.sh"
make_work_dir

# The compile commands of the core's sources, one a line.
commands() {
    tr ',' '\n' <"$1/compile_commands.json" | grep '"command"' | grep '/src/' || true
}

CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" cmake -S "$source" -B "$work/none" -DCMAKE_BUILD_TYPE=None \
    -DCATCONV_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/none.log" 2>&1 || { cat "$work/none.log"; exit 1; }
commands "$work/none" >"$work/none.txt"
[ -s "$work/none.txt" ] || fail "no compile commands for src/"
grep -v -e '-O2 -D_FORTIFY_SOURCE=3' "$work/none.txt" && fail "a command without the distribution's flags"
grep -e '-O3' -e '-U_FORTIFY_SOURCE' -e '-D_FORTIFY_SOURCE=2' "$work/none.txt" && fail "the distribution's flags are overridden"

cmake -S "$source" -B "$work/release" -DCMAKE_BUILD_TYPE=Release -DCATCONV_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/release.log" 2>&1 || { cat "$work/release.log"; exit 1; }
commands "$work/release" | grep -v -e '-D_FORTIFY_SOURCE=2' && fail "a Release command without the default hardening"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for file in bin/catconv bin/catconv-check share/man/man1/catconv.1.gz share/man/man1/catconv-check.1.gz \
            share/doc/catconv/README.md share/doc/catconv/examples/fort.10 share/doc/catconv/examples/fort.11 \
            share/doc/catconv/examples/faulty-catalogue.txt share/bash-completion/completions/catconv-check; do
    [ -f "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
[ -e "$work/prefix/share/lintian" ] && fail "cmake --install installed Debian's lintian override"
find "$work/prefix" -name 'changelog*' -o -name copyright | grep . && fail "cmake --install installed Debian's files"
exit 0

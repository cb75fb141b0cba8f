#!/bin/sh
# A distribution's build flags rule: a CMAKE_BUILD_TYPE=None build compiles with exactly the
# distribution's optimisation and _FORTIFY_SOURCE level, whether its CPPFLAGS are folded into
# CXXFLAGS (as debhelper does) or exported apart (as `dpkg-buildflags --export` does), while a
# plain Release build gets the default hardening. Such a build, configured for /usr with
# bash-completion installed, installs wholly under the prefix given to cmake --install, its bash
# completion included. And cmake --install puts the programs, the manual pages, the user
# documentation with the licence and the changelog, the examples and the bash completion into any
# prefix, but none of Debian's own files, which only the package has.
# Usage: build_and_install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
. "$(dirname "$0")/test_tools.sh"
require_tools ci-fails pkg-config=pkg-config
make_work_dir

# configure NAME BUILD_TYPE [VARIABLE=VALUE...]: configures $work/NAME with only the given flags in
# the environment.
configure() {
    name=$1
    type=$2
    shift 2
    env -u CPPFLAGS -u CXXFLAGS -u LDFLAGS "$@" cmake -S "$source" -B "$work/$name" -DCMAKE_BUILD_TYPE="$type" \
        -DCATCONV_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_INSTALL_PREFIX=/usr \
        >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name: cmake failed"; }
}
# compiles_with NAME WANTED UNWANTED: every compile command of the core's sources in $work/NAME
# has WANTED, none has UNWANTED (grep patterns).
compiles_with() {
    tr ',' '\n' <"$work/$1/compile_commands.json" | grep '"command"' | grep '/src/' >"$work/$1.txt" || true
    [ -s "$work/$1.txt" ] || fail "$1: no compile commands for src/"
    grep -v -e "$2" "$work/$1.txt" && fail "$1: a command without $2"
    grep -e "$3" "$work/$1.txt" && fail "$1: a command with $3"
    return 0
}

# What bash-completion's pkg-config file says where it is installed for /usr, and nothing else.
mkdir "$work/pkgconfig"
cat >"$work/pkgconfig/bash-completion.pc" <<'PC'
prefix=/usr
completionsdir=${prefix}/share/bash-completion/completions
Name: bash-completion
Description: programmable completion for the bash shell
Version: 2.11
PC

configure folded None CXXFLAGS="-g -O2 -D_FORTIFY_SOURCE=3"
compiles_with folded '-g -O2 -D_FORTIFY_SOURCE=3' '-O3\|-U_FORTIFY_SOURCE\|-D_FORTIFY_SOURCE=2'
configure exported None CPPFLAGS="-Wdate-time -D_FORTIFY_SOURCE=3" CXXFLAGS="-g -O2 -fstack-protector-strong" \
    PKG_CONFIG_LIBDIR="$work/pkgconfig"
compiles_with exported '-g -O2 -fstack-protector-strong.* -Wdate-time -D_FORTIFY_SOURCE=3' \
    '-O3\|-U_FORTIFY_SOURCE\|-D_FORTIFY_SOURCE=2'
configure release Release
compiles_with release '-D_FORTIFY_SOURCE=2.*-fstack-protector-strong' '-D_FORTIFY_SOURCE=[013]'

# The distribution's build installed into another prefix: every file under it.
cmake --build "$work/exported" -j 4 >"$work/exported-build.log" 2>&1 || { tail -n 30 "$work/exported-build.log"; fail "exported: the build failed"; }
DESTDIR="$work/dest" cmake --install "$work/exported" --prefix /opt/catconv >"$work/install-opt.log" 2>&1 ||
    { cat "$work/install-opt.log"; fail "cmake --install --prefix /opt/catconv failed"; }
[ -f "$work/dest/opt/catconv/share/bash-completion/completions/catconv-check" ] ||
    fail "no bash completion in /opt/catconv/share/bash-completion/completions"
(cd "$work/dest" && find . ! -type d ! -path './opt/catconv/*') | grep . && fail "installed outside the prefix /opt/catconv"
# And into the configured prefix, where bash-completion's pkg-config file says.
DESTDIR="$work/root" cmake --install "$work/exported" >"$work/install-usr.log" 2>&1 ||
    { cat "$work/install-usr.log"; fail "cmake --install into /usr failed"; }
[ -f "$work/root/usr/share/bash-completion/completions/catconv-check" ] ||
    fail "no bash completion in /usr/share/bash-completion/completions"

# The build under test into a prefix of the user's.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
doc=share/doc/catconv
for file in bin/catconv bin/catconv-check share/man/man1/catconv.1.gz share/man/man1/catconv-check.1.gz \
            $doc/README.md $doc/LICENSE $doc/CHANGELOG.md $doc/examples/fort.10 $doc/examples/fort.11 \
            $doc/examples/faulty-catalogue.txt $doc/examples/convert.sh share/bash-completion/completions/catconv-check; do
    [ -f "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
cmp "$work/prefix/$doc/LICENSE" "$source/LICENSE" || fail "the installed LICENSE is not the project's"
cmp "$work/prefix/$doc/CHANGELOG.md" "$source/CHANGELOG.md" || fail "the installed CHANGELOG.md is not the project's"
awk '/^## Converting your own catalogue/ { on = 1; next }
     on && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source/README.md" | cmp - "$work/prefix/$doc/examples/convert.sh" ||
    fail "the installed convert.sh is not the README's recipe"
[ -e "$work/prefix/share/lintian" ] && fail "cmake --install installed Debian's lintian override"
find "$work/prefix" -name 'changelog*' -o -name copyright | grep . && fail "cmake --install installed Debian's files"
exit 0

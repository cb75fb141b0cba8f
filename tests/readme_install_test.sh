#!/bin/sh
# The README's installing commands as a user runs them, in a fresh copy of the source tree: from
# source into a prefix, and as a Debian package. What needs root is done in a scratch root: `sudo`
# runs its command as it is, with DESTDIR (which cmake --install honours) set to the scratch root,
# and `apt install ./PACKAGE.deb` unpacks the package there. The installed catconv then converts
# the sample as expected.
# Usage: readme_install_test.sh SOURCE_DIR
set -eu
source=$1
. "$(dirname "$0")/test_tools.sh"
require_tools ci-fails dpkg-shlibdeps=dpkg-dev dpkg-deb=dpkg file=file objcopy=binutils strings=binutils
make_work_dir
# The sh blocks of the section, one file each.
awk -v dir="$work" '/^## Installing/ { on = 1; next }
     on && /^## / { exit }
     on && /^```sh$/ { block += 1; file = dir "/block" block; next }
     file != "" && /^```$/ { file = ""; next }
     file != "" { print > file }' "$source/README.md"
[ -s "$work/block1" ] && [ -s "$work/block2" ] || fail "README.md has not two install blocks"
cat "$work/block1" "$work/block2" |
    awk 'length > 100 { print "an install line is longer than 100 columns: " $0; bad = 1 } END { exit bad }'
copy_source_tree "$source" "$work/tree"
# The stand-ins for what needs root.
mkdir "$work/bin"
cat >"$work/bin/sudo" <<'SHIM'
#!/bin/sh
exec "$@"
SHIM
cat >"$work/bin/apt" <<'SHIM'
#!/bin/sh
[ "$1" = install ] && [ $# -eq 2 ] || { echo "apt stand-in: only 'apt install ./PACKAGE.deb'"; exit 1; }
exec dpkg-deb -x "$2" "$DESTDIR"
SHIM
chmod +x "$work/bin/sudo" "$work/bin/apt"
# Converts the sample with an installed catconv ($1) and compares with the expected output.
converts_sample() {
    mkdir "$work/run-$2"
    cp "$source/examples/fort.10" "$work/run-$2/"
    (cd "$work/run-$2" && "$1") || fail "the installed $1 failed"
    cmp "$work/run-$2/fort.11" "$source/examples/expected.fort.11" || fail "the installed catconv's fort.11 differs"
}
for block in 1 2; do
    mkdir "$work/root$block"
    (cd "$work/tree" && PATH="$work/bin:$PATH" DESTDIR="$work/root$block" sh -e "$work/block$block") \
        >"$work/out$block" 2>&1 || { tail -n 30 "$work/out$block"; fail "install block $block failed"; }
done
[ -x "$work/root1/usr/local/bin/catconv-check" ] || fail "no catconv-check in /usr/local/bin"
[ -f "$work/root1/usr/local/share/man/man1/catconv.1" ] || [ -f "$work/root1/usr/local/share/man/man1/catconv.1.gz" ] ||
    fail "no manual page in /usr/local/share/man/man1"
converts_sample "$work/root1/usr/local/bin/catconv" source
[ -x "$work/root2/usr/bin/catconv-check" ] || fail "the package has no catconv-check in /usr/bin"
converts_sample "$work/root2/usr/bin/catconv" package
exit 0

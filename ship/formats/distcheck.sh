#!/bin/sh
# A release step, run in a build environment (ship/release/carry.py): the
# source tarball NAME.tar.gz, which holds NAME/, unpacked in the step's own
# /tmp, outside any git work tree, made read-only, configured out of its
# tree, built, tested unless TESTS is "no", and installed into a staging
# directory; the installed program must print the report of the one that
# was built, and nothing may have been written into the tree (which
# read-only modes alone do not keep root from).
#
#     distcheck.sh DIR/NAME.tar.gz TESTS JUNIT
#
# The tests' results go to the file JUNIT.
set -eux
# The same bytes under any umask of the caller.
umask 022
tarball=$1 tests=$2 junit=$3
dir=$(mktemp -d /tmp/friday13-distcheck.XXXXXXXXXX)
name=${tarball##*/}
tree=$dir/${name%.tar.gz}
tar -xzf "$tarball" -C "$dir"
manifest() {
    (cd "$tree" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
before=$(manifest)
chmod -R a-w "$tree"
if [ "$tests" = no ]; then
    cmake -S "$tree" -B "$dir/build" -DBUILD_TESTING=OFF
    cmake --build "$dir/build"
else
    cmake -S "$tree" -B "$dir/build"
    cmake --build "$dir/build"
    ctest --test-dir "$dir/build" --output-on-failure --no-tests=error --output-junit "$junit"
fi
DESTDIR=$dir/stage cmake --install "$dir/build" --prefix /usr/local
"$dir/stage/usr/local/bin/friday13" >"$dir/installed.txt"
"$dir/build/friday13" | cmp - "$dir/installed.txt"
[ "$(wc -l <"$dir/installed.txt")" -eq 103 ]
[ "$(tail -n 1 "$dir/installed.txt")" = "Celkem - 172" ]
if [ "$(manifest)" != "$before" ]; then
    echo "distcheck: the build wrote into its source tree $tree" >&2
    exit 1
fi

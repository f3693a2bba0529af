#!/bin/sh
# A release step, run in a build environment (cmake/release.cmake): the
# source tarball, unpacked in DIR outside any git work tree, made read-only,
# configured out of its tree, built, tested unless TESTS is "no", and
# installed into DIR/stage; the installed program must print the report of
# the one that was built. (That nothing was written into the tree, the
# release checks from outside.)
#
#     distcheck.sh DIR VERSION TESTS
set -eux
dir=$1 version=$2 tests=$3
chmod -R a-w "$dir/friday13-$version"
if [ "$tests" = no ]; then
    cmake -S "$dir/friday13-$version" -B "$dir/build" -DBUILD_TESTING=OFF
    cmake --build "$dir/build"
else
    cmake -S "$dir/friday13-$version" -B "$dir/build"
    cmake --build "$dir/build"
    ctest --test-dir "$dir/build" --output-on-failure --no-tests=error
fi
DESTDIR=$dir/stage cmake --install "$dir/build" --prefix /usr/local
"$dir/stage/usr/local/bin/friday13" >"$dir/installed.txt"
"$dir/build/friday13" | cmp - "$dir/installed.txt"
[ "$(wc -l <"$dir/installed.txt")" -eq 103 ]
[ "$(tail -n 1 "$dir/installed.txt")" = "Celkem - 172" ]

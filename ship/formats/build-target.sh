#!/bin/sh
# A release step, run in a build environment (ship/release/carry.py): a target
# built afresh by its PRESET (for linux, FRIDAY13_ARCH names the
# architecture) in BUILD, tested unless TESTS is "no", packaged, and its
# downloads NAME... copied from BUILD to DIR.
#
#     build-target.sh PRESET TESTS BUILD DIR NAME...
#
# The tests' results go to junit.xml in the build directory.
set -eux
# The same bytes under any umask of the caller.
umask 022
preset=$1 tests=$2 build=$3 dir=$4
shift 4
if [ "$tests" = no ]; then
    cmake --preset "$preset" --fresh -DBUILD_TESTING=OFF
    cmake --build --preset "$preset"
else
    cmake --preset "$preset" --fresh
    cmake --build --preset "$preset"
    ctest --preset "$preset" --output-junit junit.xml
fi
cpack --preset "$preset"
for name in "$@"; do
    cp "$build/$name" "$dir/$name"
done

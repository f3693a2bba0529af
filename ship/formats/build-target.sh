#!/bin/sh
# A release step, run in a build environment (ship/release/carry.py): a target
# built afresh by its PRESET (for linux, FRIDAY13_ARCH names the
# architecture) in BUILD, tested unless TESTS is "no", packaged with
# HOMEPAGE as the project's homepage, and its downloads NAME... copied from
# BUILD to DIR.
#
#     build-target.sh PRESET TESTS HOMEPAGE BUILD DIR NAME...
#
# The tests' results go to junit.xml in the build directory.
set -eux
# The same bytes under any umask of the caller.
umask 022
preset=$1 tests=$2 homepage=$3 build=$4 dir=$5
shift 5
if [ "$tests" = no ]; then
    cmake --preset "$preset" --fresh -DBUILD_TESTING=OFF -DFRIDAY13_HOMEPAGE_URL="$homepage"
    cmake --build --preset "$preset"
else
    cmake --preset "$preset" --fresh -DFRIDAY13_HOMEPAGE_URL="$homepage"
    cmake --build --preset "$preset"
    ctest --preset "$preset" --output-junit junit.xml
fi
cpack --preset "$preset"
for name in "$@"; do
    cp "$build/$name" "$dir/$name"
done

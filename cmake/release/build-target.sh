#!/bin/sh
# A release step, run in a build environment (cmake/release.cmake): TARGET
# (linux-ARCH or windows) built afresh in build/TARGET, tested unless TESTS
# is "no", and packaged.
#
#     build-target.sh TARGET TESTS
set -eux
# The same bytes under any umask of the caller.
umask 022
target=$1 tests=$2
preset=$target
case $target in
linux-*) preset=linux FRIDAY13_ARCH=${target#linux-} && export FRIDAY13_ARCH ;;
esac
if [ "$tests" = no ]; then
    cmake --preset "$preset" --fresh -DBUILD_TESTING=OFF
    cmake --build --preset "$preset"
else
    cmake --preset "$preset" --fresh
    cmake --build --preset "$preset"
    ctest --preset "$preset"
fi
cpack --preset "$preset"

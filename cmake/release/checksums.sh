#!/bin/sh
# A release step, run in a build environment (cmake/release.cmake):
# DIR/SHA256SUMS, the SHA-256 of each NAME (a path in DIR), in sha256sum's
# format and in the order given.
#
#     checksums.sh DIR NAME...
set -eux
# The same bytes under any umask of the caller.
umask 022
cd "$1"
shift
sha256sum -- "$@" >SHA256SUMS

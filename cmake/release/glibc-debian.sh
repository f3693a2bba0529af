#!/bin/sh
# A release step, run in a build environment (cmake/release.cmake): Debian's
# patches and build files of the C library VERSION (the debian/ directory of
# its glibc-source, /glibc-source/VERSION), as DIR/NAME.tar.xz of fixed
# owners, order and times (SOURCE_DATE_EPOCH).
#
#     glibc-debian.sh VERSION DIR/NAME.tar.xz
set -eux
# The same bytes under any umask of the caller.
umask 022
version=$1 tar=${2%.xz}
tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    --mtime="@$SOURCE_DATE_EPOCH" --mode=go-w,u+w,a+rX \
    -C "/glibc-source/$version" -cf "$tar" debian
xz -9 --threads=1 "$tar"

#!/bin/sh
# A release step, run in a build environment (ship/release/carry.py): the
# source of the C library VERSION as the environment's glibc-source has it
# in /glibc-source/VERSION: its upstream tarball UPSTREAM, unchanged, as
# SOURCE, and Debian's patches and build files (its debian/ directory) as
# DEBIAN.tar.xz, of fixed owners, order and times (SOURCE_DATE_EPOCH).
#
#     glibc-source.sh VERSION UPSTREAM SOURCE DEBIAN.tar.xz
set -eux
# The same bytes under any umask of the caller.
umask 022
version=$1 upstream=$2 source=$3 tar=${4%.xz}
cp "/glibc-source/$version/$upstream" "$source"
tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    --mtime="@$SOURCE_DATE_EPOCH" --mode=go-w,u+w,a+rX \
    -C "/glibc-source/$version" -cf "$tar" debian
xz -9 --threads=1 "$tar"

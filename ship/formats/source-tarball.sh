#!/bin/sh
# A release step, run in a build environment (ship/release/carry.py): the
# source tarball NAME.tar.gz of COMMIT into DIR, its files in NAME/: exactly
# the files tracked at the commit, with git's fixed owners and times, modes
# 644 and 755, and line ends as committed, whatever the builder's git
# configuration says.
#
#     source-tarball.sh NAME.tar.gz COMMIT DIR
set -eux
# The same bytes under any umask of the caller.
umask 022
name=${1%.tar.gz} commit=$2 dir=$3
git -c safe.directory='*' -c tar.umask=0022 -c core.autocrlf=false archive --format=tar \
    --prefix="$name/" -o "$dir/$name.tar" "$commit"
gzip -9n "$dir/$name.tar"

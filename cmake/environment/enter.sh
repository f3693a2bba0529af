#!/bin/sh
# Runs a command in the root of a build environment with the source at
# /src, in /src, under umask 022, with nothing of the caller's environment
# but the variables named:
#
#     enter.sh ROOT SOURCE [NAME=VALUE]... COMMAND [ARG]...
#
# Called in a mount namespace of its own (cmake/environment/enter.cmake),
# so that the mounts made here go with it, however it ends.
set -eu
root=$1 source=$2
shift 2
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --bind "$source" "$root/src"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
umask 022
exec chroot "$root" /usr/bin/env -i -C /src PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C TZ=UTC "$@"

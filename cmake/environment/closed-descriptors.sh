#!/bin/bash
# Runs a command with none of its caller's descriptors but the standard
# three:
#
#     closed-descriptors.sh COMMAND [ARG]...
#
# Every command that CMake runs inherits its locks (file(LOCK)), which push
# the pipes that mmdebstrap hands apt above 9, and dash, which runs apt's
# hooks, names none above 9.
set -eu
for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ]; then
        eval "exec $fd>&-" 2>/dev/null || true
    fi
done
exec "$@"

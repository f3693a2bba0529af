#!/bin/bash
# Runs a command in a mount namespace of its own, which goes with it, and
# kills it when its caller dies (the parent-death signal), so that neither a
# mount nor a process outlives the run that started them:
#
#     isolated.sh COMMAND [ARG]...
#
# The caller's other descriptors (CMake's locks among them) are closed
# first: mmdebstrap hands apt descriptors that its shell hooks must be able
# to name, and dash names none above 9.
set -eu
for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ]; then
        eval "exec $fd>&-" 2>/dev/null || true
    fi
done
exec setpriv --pdeathsig KILL -- unshare --mount --propagation private --fork --kill-child -- "$@"

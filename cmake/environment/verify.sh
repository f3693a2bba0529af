#!/bin/sh
# Checks a build environment's root (cmake/environment/check.cmake) against
# its packages: every file that they installed, by dpkg's own check of their
# MD5 sums, and every file unpacked into its sysroots and its C library
# sources, against the MD5 sums that each of those packages gives, which the
# root keeps beside them (ship/sysroots.py).
#
#     verify.sh ROOT REPORT
#
# Writes to REPORT each file that differs or is missing, one a line, by its
# path in the root, and nothing when all are as their packages made them.
# Any other status than 0 means that the root could not be checked.
set -eu
root=$1 report=$2
# dpkg's lines: nine columns of what differs, a conffile's "c", the path.
# Newer versions of dpkg end with status 1 when they print any.
status=0
dpkg --root="$root" --verify --verify-format rpm >"$report" || status=$?
if [ "$status" -ne 0 ] && ! { [ "$status" -eq 1 ] && [ -s "$report" ]; }; then
    echo "verify.sh: dpkg --verify failed in $root (status $status)" >&2
    exit 2
fi
sed -i 's|^[^/]*/|/|' "$report"
for sums in "$root"/sysroot/*/DEBIAN/*.md5sums "$root"/glibc-source/*.md5sums; do
    [ -e "$sums" ] || continue
    case $sums in
    */DEBIAN/*) dir=${sums%/DEBIAN/*} ;;
    *) dir=${sums%.md5sums} ;;
    esac
    # md5sum's line for a file that differs or is missing: "PATH: FAILED...".
    (cd "$dir" && md5sum --check --quiet "$sums" 2>/dev/null || true) |
        sed -n "s|^\(.*\): FAILED.*\$|${dir#"$root"}/\1|p" >>"$report"
done

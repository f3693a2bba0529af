# Shared by the CI steps, which source it: each step also runs alone, from
# any directory, as `bash .ci/STEP`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

step() { printf '\n== CI: %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The project's version, as CMakeLists.txt gives it.
version=$(sed -n 's/^project(friday13 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The report as this machine's own tested program (of the release's
# linux-HOST build) writes it, into $work/expected.txt.
expected_report() { build/linux-"$(dpkg --print-architecture)"/friday13 >"$work/expected.txt"; }

# Runs the command, a program with whatever starts it: it must print the
# expected report and, on a full disk, give status 1 and the one line.
report_and_full_disk() {
    local status=0
    "$@" | cmp - "$work/expected.txt"
    "$@" >/dev/full 2>"$work/full-disk.txt" || status=$?
    [ "$status" -eq 1 ]
    printf 'friday13: write error: No space left on device\n' | cmp - "$work/full-disk.txt"
}

# The rows of the table of Linux architectures: Debian name, GNU triplet,
# qemu-user program, Debian release.
linux_architectures() { grep -E '^[a-z]' cmake/linux-architectures.txt; }

# Where the release's build environments are (cmake/environment.cmake), and
# the one that builds an architecture.
environments=${FRIDAY13_ENVIRONMENTS:-/var/cache/friday13}
environment_of() { echo "$environments/$(linux_architectures | awk -v a="$1" '$1 == a { print $4 }')"; }

# The version of a package in an environment's record: part (the root's
# architecture, a sysroot's, or "sources"), name.
recorded_version() { awk -v p="$2" -v n="$3" '$1 == p && $2 == n { print $3 }' "$1/etc/friday13/record"; }

# Tests that skip by design, and say why: stdbuf and valgrind reach neither a
# statically linked program nor, under qemu, any program.
by_design='(Stdout/ReportWriteFailure\.IsAnErrorNotASuccess/full_line_buffered|Memcheck/UnderValgrind\..*)'
native_skips="^static\\.$by_design\$"
emulated_skips="^(static\\.)?$by_design\$"

# Every tool a test needs is installed here, so a skipped test is a fault,
# unless the extended regex allowed (default: none) matches its name.
fail_on_skips() {
    local log=$1 allowed=${2:-'^$'} name bad=0
    while read -r name; do
        if ! [[ $name =~ $allowed ]]; then
            echo "CI: a test was skipped: $name ($log)" >&2
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
    [ "$bad" -eq 0 ]
}

# Fails with the tags when lintian finds anything in the .deb. An override,
# should one be needed, is committed with its reason beside it.
lintian_clean() {
    local tags
    tags=$(lintian --pedantic --display-info --display-experimental "$1")
    if [ -n "$tags" ]; then
        printf '%s\n' "$tags" >&2
        return 1
    fi
}

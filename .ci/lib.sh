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

# The rows of the table of Linux architectures: Debian name, GNU triplet,
# qemu-user program.
linux_architectures() { grep -E '^[a-z]' cmake/linux-architectures.txt; }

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

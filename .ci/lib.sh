# Shared by the CI steps, which source it: each step also runs alone, from
# any directory, as `bash .ci/STEP`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

step() { printf '\n== CI: %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

# What a step starts (a server, a user, a binfmt_misc handler) it stops in
# a command given to at_exit: they run, the last first, when it ends,
# however it ends; then $work goes.
work=$(mktemp -d)
cleanups=()
at_exit() { cleanups+=("$1"); }
run_cleanups() {
    local index
    for ((index = ${#cleanups[@]} - 1; index >= 0; index--)); do
        eval "${cleanups[index]}" || true
    done
    rm -rf "$work"
}
trap run_cleanups EXIT

# What the project knows (ship/facts.py): the tables by column, this
# machine's architecture ($host), the version, the downloads' names, where
# the environments are and the archive's addresses.
/usr/bin/python3 -m ship facts "$work/facts.sh"
source "$work/facts.sh"

# The report as this machine's own tested program (of the release's
# linux-HOST build) writes it, into $work/expected.txt.
expected_report() { build/linux-"$host"/friday13 >"$work/expected.txt"; }

# Runs the command, a program with whatever starts it: it must print the
# expected report and, on a full disk, give status 1 and the one line.
report_and_full_disk() {
    local status=0
    "$@" | cmp - "$work/expected.txt"
    "$@" >/dev/full 2>"$work/full-disk.txt" || status=$?
    [ "$status" -eq 1 ]
    printf 'friday13: write error: No space left on device\n' | cmp - "$work/full-disk.txt"
}

# The packages of an environment's root, of its sysroots and its sources,
# as "NAME:ARCH VERSION" lines: of suite, or of part (the root's
# architecture, a sysroot's, or "sources") only. With a name, its version.
# Of the environments in dir (default: $environments).
environment_packages() {
    awk -v p="${2:-}" -v n="${3:-}" '(p == "" || $1 == p) && (n == "" || $2 == n) { print (n == "" ? $2 " " $3 : $3) }' \
        "${4:-$environments}/$1/$packages_file"
}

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

# The release's throwaway signing key, made by the first step that needs it
# and kept (secret part and all, with no passphrase) in build/ for the
# others, imported into a keyring that goes with $work; sets GNUPGHOME and
# FRIDAY13_SIGNING_KEY, and writes the public key to $work/public.gpg.
ci_signing_key() {
    export GNUPGHOME=$work/gnupg FRIDAY13_SIGNING_KEY='friday13 CI'
    mkdir -m 700 "$GNUPGHOME"
    if [ ! -f build/ci-signing-key.asc ]; then
        gpg --batch --quiet --passphrase '' --quick-gen-key 'friday13 CI <ci@friday13.invalid>' ed25519 sign never
        mkdir -p build
        gpg --batch --armor --export-secret-keys "$FRIDAY13_SIGNING_KEY" >build/ci-signing-key.asc
    fi
    gpg --batch --quiet --import build/ci-signing-key.asc
    gpg --batch --export "$FRIDAY13_SIGNING_KEY" >"$work/public.gpg"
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

# A free port of 127.0.0.1, below 32768 (apt-cacher-ng 3.7 binds no port
# above).
free_port() {
    python3 -c '
import random, socket
for port in random.sample(range(20000, 32768), 100):
    try:
        socket.create_server(("127.0.0.1", port)).close()
        print(port)
        break
    except OSError:
        pass'
}

# Starts Debian's apt-cacher-ng on 127.0.0.1, with its cache and log in dir,
# for the rest of the step; sets acng_port. Its stock configuration remaps
# Debian's archive to mirrors of its own choice: this one passes every
# request on to the address asked for.
start_apt_cacher() {
    local dir=$1 port
    mkdir -p "$dir/cache" "$dir/log"
    port=$(free_port)
    printf '%s\n' "CacheDir: $dir/cache" "LogDir: $dir/log" "SupportDir: /usr/lib/apt-cacher-ng" \
        "Port: $port" "BindAddress: 127.0.0.1" "ForeGround: 1" "PidFile: $dir/pid" >"$dir/acng.conf"
    apt-cacher-ng -c "$dir" >"$dir/log/stdout.log" 2>&1 &
    acng_pid=$!
    at_exit 'kill "$acng_pid" 2>/dev/null; wait "$acng_pid" 2>/dev/null'
    for _ in $(seq 50); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            acng_port=$port
            echo "apt-cacher-ng on 127.0.0.1:$port, logging to $dir/log"
            return
        fi
        sleep 0.2
    done
    echo "CI: apt-cacher-ng did not start:" >&2
    cat "$dir/log/stdout.log" >&2
    return 1
}

# Makes an ordinary user for the rest of the step, with a home of its own
# and, with "range", a range of subordinate ids (as Debian's useradd gives
# one), else none. It goes with every process it started (gpg starts an
# agent that outlives its command), which userdel would refuse it for.
ci_user() {
    local user=$1
    useradd --create-home --shell /bin/bash "$user"
    at_exit "pkill -KILL -u $user; while pgrep -u $user >/dev/null; do sleep 0.1; done; userdel --remove $user 2>/dev/null"
    sed -i "/^$user:/d" /etc/subuid /etc/subgid
    if [ "${2:-}" = range ]; then
        usermod --add-subuids 300000-365535 --add-subgids 300000-365535 "$user"
    fi
}

# Runs the command as user, in dir, under umask 077, with the variables
# named (NAME=VALUE) and nothing else of this step's.
as_user() {
    local user=$1 dir=$2
    shift 2
    runuser -u "$user" -- env -i -C "$dir" HOME="$(getent passwd "$user" | cut -d: -f6)" \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 bash -c 'umask 077 && exec env "$@"' as_user "$@"
}

# Runs the command with its output in log, then prints that; succeeds only
# when the command failed.
fails() {
    local log=$1 status=0
    shift
    "$@" >"$log" 2>&1 || status=$?
    cat "$log"
    [ "$status" -ne 0 ]
}

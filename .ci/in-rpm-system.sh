#!/usr/bin/env bash
# Run by the CI's rpm systems (.ci/tests/clean_systems.py) inside each, a
# Debian system with Debian's rpm, dnf and zypper, as root, in /root, which
# holds the files it needs: the release's rpm repository (rpm/), the next
# version's rpm (next/), the report the program must print (expected.txt)
# and, for "repositories", the release's secret key (secret.asc).
#
#     in-rpm-system.sh KEY FILE repositories
#     in-rpm-system.sh KEY FILE dnf|zypper RELEASE LOCAL NEXT
#     in-rpm-system.sh KEY FILE roots
#
# KEY and FILE are the names of the repository's key and of its repository
# file, as the release has them in its rpm/.
# "repositories" makes in /root/repos/ the repositories that the clients
# meet besides the release's: upgrade/ (the release's and the next
# version's rpm, signed with the same key), and three that they must
# refuse: changed/ (a byte of an rpm changed), other-key/ (signed by
# another key) and changed-repodata/ (its metadata changed after it was
# signed). "dnf" and "zypper" install friday13 through that client into an
# empty root from the repository at RELEASE, as the README says, upgrade it
# to version NEXT from LOCAL/upgrade, remove it, and meet the others of
# LOCAL. "roots" installs the rpm of every architecture with rpm --root into
# an empty root of its own and runs its program there. Each check says what
# it saw.
set -euo pipefail
cd /root
key=$1 file=$2 what=$3
shift 2
# What the CI's own steps set is nothing of a new user's machine.
unset FRIDAY13_SIGNING_KEY
export GNUPGHOME=/root/gnupg

fail() { echo "CI: $*" >&2; exit 1; }

# The program installed in ROOT: the report, and a full disk.
program_runs() {
    local root=$1 status=0
    chroot "$root" /usr/bin/friday13 | cmp - expected.txt
    chroot "$root" /usr/bin/friday13 >/dev/full 2>full-disk.txt || status=$?
    [ "$status" -eq 1 ] || fail "a full disk gave status $status"
    printf 'friday13: write error: No space left on device\n' | cmp - full-disk.txt
}

# A new empty root, with the release's key imported as the README says,
# and the packages of STAND_IN, if any.
empty_root() {
    local root
    root=$(mktemp -d /root/root.XXXXXX)
    rpm --root "$root" --import "rpm/$key"
    if [ -n "${STAND_IN:-}" ]; then rpm --root "$root" -i "$STAND_IN"; fi
    echo "$root"
}

case $what in
repositories)
    mkdir -m 700 "$GNUPGHOME"
    gpg --batch --quiet --import secret.asc
    gpg --batch --quiet --passphrase '' --quick-gen-key "another key <other@friday13.invalid>" \
        ed25519 sign never
    mine=$(gpg --batch --with-colons --list-secret-keys 'friday13 CI' | awk -F: '$1 == "fpr" { print $10; exit }')
    other=$(gpg --batch --with-colons --list-secret-keys 'another key' | awk -F: '$1 == "fpr" { print $10; exit }')
    # A repository's metadata made anew for its rpms, signed by KEY.
    metadata() {
        rm -rf "$1/repodata"
        createrepo_c --quiet --general-compress-type=gz "$1"
        gpg --batch --yes --local-user "$2" --armor --detach-sign "$1/repodata/repomd.xml"
    }
    mkdir repos
    cp -a rpm repos/upgrade
    cp next/*.rpm repos/upgrade/
    rpmsign --addsign --define "_gpg_name $mine" repos/upgrade/"$(basename next/*.rpm)"
    metadata repos/upgrade "$mine"
    cp -a rpm repos/changed
    for rpm in repos/changed/*.rpm; do
        size=$(stat -c %s "$rpm")
        last=$(tail -c 1 "$rpm" | od -An -tu1 | tr -d ' ')
        # shellcheck disable=SC2059
        printf "\\$(printf %o $((last ^ 1)))" | dd of="$rpm" bs=1 seek=$((size - 1)) conv=notrunc status=none
    done
    cp -a rpm repos/other-key
    rpmsign --resign --define "_gpg_name $other" repos/other-key/*.rpm
    metadata repos/other-key "$other"
    cp -a rpm repos/changed-repodata
    sed -i 's|<revision>\([0-9]*\)</revision>|<revision>\11</revision>|' \
        repos/changed-repodata/repodata/repomd.xml
    cmp -s rpm/repodata/repomd.xml repos/changed-repodata/repodata/repomd.xml &&
        fail "the repository's metadata did not change"
    echo "repositories: upgrade, changed, other-key and changed-repodata made"
    ;;
dnf | zypper)
    release=$2 local=$3 next=$4
    # The repository file as the release publishes it, at the address it is
    # served from here.
    curl -fsS "$release/$file" | sed "s|^baseurl=.*|baseurl=$release|; s|^gpgkey=.*|gpgkey=$release/$key|" >"$file"
    for check in gpgcheck repo_gpgcheck pkg_gpgcheck; do
        grep -qx "$check=1" "$file" || fail "$file does not set $check=1"
    done
    if [ "$what" = dnf ]; then
        # An empty root names no release of its own, and friday13.repo
        # reads none ($releasever).
        client() { dnf --assumeyes --installroot="$root" --releasever=1 --setopt=install_weak_deps=False "$@"; }
        repos=etc/yum.repos.d
        add() { mkdir -p "$root/$repos" && cp "$1" "$root/$repos/$file"; }
        update() { client upgrade friday13; }
        remove() { client remove friday13 && rm "$root/$repos/$file"; }
        changed_reason="checksum doesn't match" signed_reason="GPG signature verification error"
    else
        # zypper caches the rpm database with libsolv's rpmdb2solv, which
        # fails on a database with no package left, as after friday13's
        # removal from an empty root: a package with no file stands for the
        # others of a system.
        printf '%s\n' 'Name: stand-in' 'Version: 1' 'Release: 1' 'License: MIT' 'BuildArch: noarch' \
            "Summary: a system's other packages" '%description' 'None.' '%files' >stand-in.recipe
        rpmbuild --quiet -bb --define '_topdir /root/rpmbuild' stand-in.recipe
        STAND_IN=/root/rpmbuild/RPMS/noarch/stand-in-1-1.noarch.rpm
        client() { zypper --non-interactive --root "$root" "$@"; }
        repos=etc/zypp/repos.d
        add() { client addrepo "$1"; }
        update() { client refresh && client update friday13; }
        remove() { client remove friday13 && client removerepo friday13; }
        changed_reason='Signature verification failed' signed_reason='Signature verification failed for repomd.xml'
    fi
    root=$(empty_root)
    add "$file"
    client install friday13
    rpm --root "$root" -q friday13 >/dev/null || fail "friday13 is not installed"
    program_runs "$root"
    files=$(rpm --root "$root" -ql friday13)
    echo "$what: the key imported, friday13 installed from the repository with both checks on, the report, a full disk: status 1"
    sed -i "s|^baseurl=.*|baseurl=$local/upgrade|" "$root/$repos/$file"
    update
    [ "$(rpm --root "$root" -q --qf '%{VERSION}' friday13)" = "$next" ] || fail "the upgrade did not take $next"
    program_runs "$root"
    echo "$what: upgraded to $next"
    remove
    if rpm --root "$root" -q friday13 >/dev/null; then fail "rpm still knows friday13"; fi
    for path in $files; do [ ! -e "$root$path" ] || fail "left after the removal: $path"; done
    left=$(find "$root" -path "$root/var/cache" -prune -o -name '*friday13*' -print)
    [ -z "$left" ] || fail "left after the removal: $left"
    echo "$what: removed, with its repository: nothing of friday13 left"
    for bad in changed other-key changed-repodata; do
        root=$(empty_root)
        sed "s|^baseurl=.*|baseurl=$local/$bad|" "$file" >"$bad.repo"
        add "$bad.repo"
        log=$what-$bad.log
        if client install friday13 >"$log" 2>&1; then
            cat "$log"
            fail "$what installed friday13 from $bad/"
        fi
        if rpm --root "$root" -q friday13 >/dev/null; then fail "friday13 is installed from $bad/"; fi
        # For the reason that each must be refused for.
        case $bad in
        changed) reason=$changed_reason ;;
        *) reason=$signed_reason ;;
        esac
        grep -E "$reason" "$log" || { cat "$log"; fail "$what refused $bad/ for another reason"; }
        echo "$what: $bad/ refused"
    done
    ;;
roots)
    for rpm in rpm/*.rpm; do
        root=$(empty_root)
        rpm --root "$root" --checksig "$rpm"
        # The architecture is the root's, not this system's.
        rpm --root "$root" --ignorearch --define '_pkgverify_level signature' -i "$rpm"
        rpm --root "$root" --verify friday13
        program_runs "$root"
        echo "$(basename "$rpm"): installed with rpm --root, its signature checked, the report, a full disk: status 1"
    done
    ;;
*) fail "no such check: $what" ;;
esac

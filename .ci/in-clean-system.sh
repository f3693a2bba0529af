#!/usr/bin/env bash
# Run by the CI's clean systems (.ci/tests/test_clean_systems.py) inside
# each, as root, in /root, which holds the files it needs:
#
#     in-clean-system.sh WHAT LISTS DEB SOURCE KEYRING SOURCES DSC APT
#
# DEB is the system's .deb, SOURCE the source tarball, KEYRING and SOURCES
# the apt repository's keyring and sources file, DSC the source package's
# .dsc (the release's names); WHAT is "build" where the source and the
# source package are built too (else "install"); LISTS is "current" where apt's
# package lists are those that the archive serves now (else "stale"); APT is
# the address of the test's apt repositories where the system also installs
# through apt (else "-"), and "APT bad" where it also meets the
# repositories that apt must refuse. Each check says what it saw. The
# README's lines run as printed, from the files that hold them here
# (prerequisites.sh, install-deb.sh, readme-apt-*.sh, readme-dsc.sh and
# the page's dsc-commands.sh), with a sudo that
# runs what follows it where the system has none, and apt answering its
# questions yes, as the user would.
set -euo pipefail
what=$1 lists=$2 deb=$3 source=$4 keyring_file=$5 sources_file=$6 dsc=$7 apt=$8 bad=${9:-}
cd /root
export DEBIAN_FRONTEND=noninteractive
# What the CI's own steps set is nothing of a new user's machine.
unset GNUPGHOME FRIDAY13_SIGNING_KEY

# The installed program from the PATH: the report, a full disk, its page.
installed_program() {
    [ "$(command -v friday13)" = /usr/bin/friday13 ]
    friday13 | cmp - expected.txt
    local status=0
    friday13 >/dev/full 2>full-disk.txt || status=$?
    [ "$status" -eq 1 ]
    printf 'friday13: write error: No space left on device\n' | cmp - full-disk.txt
    man -w friday13 >/dev/null
}

# A purge that leaves no file of the package's and no state.
purged() {
    apt-get purge -y friday13
    left_nothing
}

left_nothing() {
    if dpkg-query -W friday13 2>/dev/null; then echo "CI: dpkg still knows friday13" >&2; exit 1; fi
    while read -r path; do
        case "$path" in
        /usr/bin | /usr/share | /usr/share/doc | /usr/share/man | /usr/share/man/man1 | /usr) ;;
        *) if [ -e "$path" ]; then echo "CI: left after the purge: $path" >&2; exit 1; fi ;;
        esac
    done <deb-files.txt
}

shim=/usr/local/bin/sudo
if ! command -v sudo >/dev/null; then printf '#!/bin/sh\nexec "$@"\n' >"$shim"; chmod 755 "$shim"; fi
yes_conf=/etc/apt/apt.conf.d/90friday13-yes
printf 'APT::Get::Assume-Yes "true";\n' >"$yes_conf"

# Neither friday13 nor its repository left by the lines that remove them.
gone() {
    if dpkg-query -W friday13 2>/dev/null; then echo "CI: $1 lines left friday13" >&2; exit 1; fi
    if [ -e "$sources" ] || [ -e "$keyring" ]; then echo "CI: $1 lines left the repository" >&2; exit 1; fi
}

# The source package from the repository, as the README's lines (and the
# page's, where there are) fetch, check and build it: the .deb it gives
# installs and its program prints the report, as its own autopkgtest says;
# the program goes to /root/built-friday13. gpgv refuses its .dsc with a
# line changed; so does dpkg-source's own check, which on Debian 12 takes
# the key from ~/.gnupg/trustedkeys.gpg and on Debian 13 checks with
# Debian's keyrings alone, and so also refuses the release's .dsc.
source_package() {
    install -m 644 "$keyring_file" "$keyring"
    publish release
    apt-get update
    for lines in readme-dsc.sh dsc-commands.sh; do
        [ -f "$lines" ] || continue
        rm -rf "/root/$lines.d"
        mkdir "/root/$lines.d"
        (cd "/root/$lines.d" && bash -ex "/root/$lines")
        local tree built
        tree=$(find "/root/$lines.d" -mindepth 1 -maxdepth 1 -type d)
        built=$(find "/root/$lines.d" -maxdepth 1 -name 'friday13_*.deb')
        apt-get install -y "$built"
        installed_program
        (cd "$tree" && AUTOPKGTEST_TMP=$(mktemp -d) debian/tests/report)
        dpkg-deb --fsys-tarfile "$built" | tar -xOf - ./usr/bin/friday13 >/root/built-friday13
        purged
        echo "the source package: $lines fetched, checked and built it; its .deb installed, the report as its autopkgtest checks it, purged"
    done
    # Fetched again: dpkg-buildpackage wrote its own .dsc, unsigned, over it.
    mkdir /root/dsc-check
    cd /root/dsc-check
    apt-get source --download-only friday13
    sed 's/^Version: .*/&~changed/' "$dsc" >changed.dsc
    if gpgv --keyring "$keyring" changed.dsc 2>/dev/null; then echo "CI: gpgv took a changed .dsc" >&2; exit 1; fi
    mkdir -p ~/.gnupg
    cp "$keyring" ~/.gnupg/trustedkeys.gpg
    local status=0
    dpkg-source --require-valid-signature -x "$dsc" checked || status=$?
    if [ "$(cut -d. -f1 /etc/debian_version)" = 12 ]; then
        [ "$status" -eq 0 ]
        cp changed.dsc "$dsc"
        if dpkg-source --require-valid-signature -x "$dsc" refused; then echo "CI: dpkg-source took a changed .dsc" >&2; exit 1; fi
        echo "dpkg-source --require-valid-signature: the release's .dsc taken with its key, one with a line changed refused"
    else
        [ "$status" -ne 0 ]
        echo "dpkg-source --require-valid-signature: refuses the release's .dsc, as it checks with Debian's keyrings only; gpgv took it"
    fi
    rm -rf ~/.gnupg
    cd /root
}

# A system kept from an earlier run has its lists of then, which may be old.
[ "$lists" = current ] || apt-get update
bash -ex install-deb.sh
installed_program
purged
echo "$deb: installed, the report from the PATH, a full disk: status 1, its man page, purged"

if [ "$apt" != - ]; then
    # As the README says, with the URIs line that the publisher fills in.
    sources=/etc/apt/sources.list.d/$sources_file
    keyring=/usr/share/keyrings/$keyring_file
    publish() { sed "s|^URIs: .*|URIs: $apt/$1|" "$sources_file" >"$sources"; }
    install -m 644 "$keyring_file" "$keyring"
    publish release
    apt-get update 2>&1 | tee update.log
    if grep -E '^(W|E): ' update.log; then echo "CI: apt update warned, above" >&2; exit 1; fi
    apt-get install -y friday13
    installed_program
    echo "apt: the repository added without a warning, friday13 installed from it, the report, its man page"
    if [ -f upgrade-version.txt ]; then
        # The next version, published at a second address.
        sed "s|^URIs: .*|URIs: $apt/upgrade|" "$sources_file" >/etc/apt/sources.list.d/friday13-upgrade.sources
        apt-get update
        apt-get upgrade -y
        [ "$(dpkg-query -W -f '${Version}' friday13)" = "$(cat upgrade-version.txt)" ]
        rm /etc/apt/sources.list.d/friday13-upgrade.sources
        echo "apt: apt update && apt upgrade took friday13 $(cat upgrade-version.txt)"
    fi
    purged
    echo "apt: purged, nothing left"

    if [ "$bad" = bad ]; then
        # Each must fail, and friday13 must stay uninstalled.
        refused() {
            local log=$1
            shift
            if "$@" >"$log" 2>&1; then cat "$log"; echo "CI: apt did not refuse: $*" >&2; exit 1; fi
            cat "$log"
            if dpkg-query -W friday13 2>/dev/null; then echo "CI: friday13 was installed" >&2; exit 1; fi
        }
        # (Not the good .deb that apt still has from the install above.)
        apt-get clean
        publish changed
        apt-get update
        refused changed.log apt-get install -y friday13
        grep -qE 'Hash Sum mismatch|File has unexpected size' changed.log
        echo "apt: a .deb of the pool with a byte changed: a hash mismatch, nothing installed"
        publish other-key
        refused other-key.log apt-get update
        grep -qE 'NO_PUBKEY|is not signed|Missing key|signatures were invalid' other-key.log
        refused other-key-install.log apt-get install -y friday13
        echo "apt: a repository signed by another key: apt update refused it, nothing installed"
        publish release
        rm "$keyring"
        refused no-keyring.log apt-get update
        refused no-keyring-install.log apt-get install -y friday13
        echo "apt: without the keyring: apt update refused the repository, nothing installed"

        # As a user pastes them, with sudo, answering apt's questions yes.
        rm -f "$shim"
        apt-get install -y sudo
        bash -ex page-commands.sh
        [ -f "$keyring" ] || { echo "CI: the page's commands removed friday13's own key" >&2; exit 1; }
        installed_program
        bash -ex page-removal.sh
        gone "the page's"
        left_nothing
        echo "the download page: its apt commands, pasted, installed friday13 from the published release, and removed it and the repository"
        # Then the README's.
        bash -ex readme-apt-add.sh
        installed_program
        bash -ex readme-apt-remove.sh
        gone "the README's"
        left_nothing
        echo "the README: its apt lines, pasted, installed friday13 from the published release, and removed it and the repository"
    fi
    if [ "$what" = build ]; then source_package; fi
    rm -f "$sources" "$keyring"
fi

[ "$what" = build ] || { rm -f "$yes_conf"; exit 0; }
bash -ex prerequisites.sh
apt-get install -y --no-install-recommends strace valgrind clang
tar -xzf "$source"
cd "${source%.tar.gz}"
cmake --preset default
cmake --build --preset default
build/friday13 | cmp - ../expected.txt
# Each workflow, then its tests' results in /root/PRESET.xml.
for preset in default ci clang; do
    cmake --workflow --preset "$preset"
    ctest --preset "$preset" --output-junit "/root/$preset.xml" >/dev/null
done

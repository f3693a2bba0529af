#!/bin/sh
# A release step, run in a build environment (ship/release/carry.py): the apt
# repository REPO of the .debs and the source package (where there is one)
# in DIR, made by apt-ftparchive: the pool POOL of its packages, and the one
# suite SUITE, whose component COMPONENT holds them for each ARCH and the
# source (the release's plan gives the layout). Its Release is
# dated SOURCE_DATE_EPOCH and left unsigned: the signatures are the
# builder's, made outside.
#
#     apt-repository.sh DIR REPO SUITE COMPONENT POOL ARCH...
set -eux
# The same bytes under any umask of the caller.
umask 022
dir=$1 repo=$2 suite=$3 component=$4 pool=$5
shift 5
mkdir -p "$repo/$pool"
cp "$dir"/friday13_*_*.deb "$repo/$pool/"
for file in "$dir"/friday13_*.dsc "$dir"/friday13_*.orig.tar.* "$dir"/friday13_*.debian.tar.*; do
    if [ -e "$file" ]; then cp "$file" "$repo/$pool/"; fi
done
cd "$repo"
mkdir -p "dists/$suite/$component/source"
apt-ftparchive sources "$pool" >"dists/$suite/$component/source/Sources"
gzip -9n -k "dists/$suite/$component/source/Sources"
for arch in "$@"; do
    mkdir -p "dists/$suite/$component/binary-$arch"
    apt-ftparchive --arch "$arch" packages "$pool" >"dists/$suite/$component/binary-$arch/Packages"
    gzip -9n -k "dists/$suite/$component/binary-$arch/Packages"
done
apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=friday13 \
    -o APT::FTPArchive::Release::Label=friday13 \
    -o "APT::FTPArchive::Release::Suite=$suite" \
    -o "APT::FTPArchive::Release::Codename=$suite" \
    -o "APT::FTPArchive::Release::Architectures=$*" \
    -o "APT::FTPArchive::Release::Components=$component" \
    -o "APT::FTPArchive::Release::Description=friday13, the Fridays the 13th of 2001 to 2100" \
    -o "APT::FTPArchive::Release::Date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
    release "dists/$suite" >Release
mv Release "dists/$suite/Release"

#!/bin/sh
# A release step, run in a build environment (ship/release.py): the apt
# repository REPO of the .debs in DIR, made by apt-ftparchive: the pool, and
# one suite, "stable", whose component main holds them for each ARCH. Its
# Release is dated SOURCE_DATE_EPOCH and left unsigned: the signatures are
# the builder's, made outside.
#
#     apt-repository.sh DIR REPO ARCH...
set -eux
# The same bytes under any umask of the caller.
umask 022
dir=$1 repo=$2
shift 2
pool=pool/main/f/friday13
mkdir -p "$repo/$pool"
cp "$dir"/friday13_*_*.deb "$repo/$pool/"
cd "$repo"
for arch in "$@"; do
    mkdir -p "dists/stable/main/binary-$arch"
    apt-ftparchive --arch "$arch" packages "$pool" >"dists/stable/main/binary-$arch/Packages"
    gzip -9n -k "dists/stable/main/binary-$arch/Packages"
done
apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=friday13 \
    -o APT::FTPArchive::Release::Label=friday13 \
    -o APT::FTPArchive::Release::Suite=stable \
    -o APT::FTPArchive::Release::Codename=stable \
    -o "APT::FTPArchive::Release::Architectures=$*" \
    -o APT::FTPArchive::Release::Components=main \
    -o "APT::FTPArchive::Release::Description=friday13, the Fridays the 13th of 2001 to 2100" \
    -o "APT::FTPArchive::Release::Date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
    release dists/stable >Release
mv Release dists/stable/Release

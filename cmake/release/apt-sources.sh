#!/bin/sh
# A release step, run in a build environment (cmake/release.cmake): the
# deb822 sources file FILE that a user installs in /etc/apt/sources.list.d/
# to take friday13 from the release's apt repository at URL, signed by the
# key that KEYRING, installed in /usr/share/keyrings/, holds.
#
#     apt-sources.sh FILE URL KEYRING
set -eux
# The same bytes under any umask of the caller.
umask 022
printf 'Types: deb\nURIs: %s\nSuites: stable\nComponents: main\nSigned-By: /usr/share/keyrings/%s\n' \
    "$2" "$3" >"$1"

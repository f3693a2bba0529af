#!/bin/sh
# mmdebstrap's setup hook (cmake/environment/make.cmake), run once the
# package cache ($FRIDAY13_DEBS) is copied into the new root ($1): keeps
# there only the packages that are exactly the archive's, so that apt
# downloads the others. apt would take a cached file of the right size as it
# is, so each is checked against the SHA-256 that the archive's signed index
# (its Packages files, whose checksums its InRelease gives) names for the
# package's name, version and architecture. One that differs is named and
# downloaded again, and the download replaces it in the cache; one that the
# archive does not serve is left out.
set -eu
# mmdebstrap's standard output is the tarball.
exec >&2
archives=$1/var/cache/apt/archives
export APT_CONFIG="$MMDEBSTRAP_APT_CONFIG"
if ! apt-get update -q --error-on=any; then
    echo "E: the archive failed: apt-get update, above"
    exit 1
fi
sums=$(mktemp) have=$(mktemp)
trap 'status=$?; rm -f "$sums" "$have"
    [ "$status" -eq 0 ] || echo "the package cache $FRIDAY13_DEBS could not be checked (status $status)"' EXIT
# "FILE SHA256" for every package of the index, FILE named as apt names a
# downloaded one: NAME_VERSION_ARCH.deb, an epoch's colon written %3a.
apt-get indextargets --format '$(FILENAME)' 'Created-By: Packages' |
    while read -r index; do /usr/lib/apt/apt-helper cat-file "$index"; done |
    awk '/^Package: / { p = $2 } /^Version: / { v = $2 } /^Architecture: / { a = $2 }
        /^SHA256: / { s = $2 }
        /^$/ { if (p != "") { sub(/:/, "%3a", v); print p "_" v "_" a ".deb " s } p = "" }
        END { if (p != "") { sub(/:/, "%3a", v); print p "_" v "_" a ".deb " s } }' >"$sums"
(cd "$archives" && find . -maxdepth 1 -name '*.deb' -exec sha256sum {} +) >"$have"
# sha256sum's lines: the checksum, two spaces, ./FILE.
awk 'NR == FNR { want[$1] = $2; next }
    { file = substr($0, 69); print (!(file in want) ? "unknown" : want[file] == $1 ? "same" : "differs"), file }' \
    "$sums" "$have" | {
    kept=0
    while read -r verdict file; do
        case $verdict in
        same) kept=$((kept + 1)) ;;
        differs)
            rm "$archives/$file"
            echo "removed $FRIDAY13_DEBS/$file: not the archive's SHA-256; downloaded again"
            ;;
        *) rm "$archives/$file" ;;
        esac
    done
    echo "the package cache $FRIDAY13_DEBS: $kept packages are the archive's, and are used"
}

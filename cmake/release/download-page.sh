#!/bin/sh
# A release step, run in a build environment (cmake/release.cmake): the
# release's download page, DIR/index.html, made from the files in DIR:
# which file fits which system, how to install it and how to verify it,
# each file with its size and SHA-256. One static file, with no script and
# nothing from elsewhere. BASE is the address where the release is
# published; FINGERPRINT the signing key's, or "-" for a release without a
# key, which has no apt repository; HOST the architecture of the machine
# that runs this step, whose static program writes the report shown. Then
# the files' names: the source tarball, the build record, the zip, the apt
# keyring and sources file, and ARCH:DEB:TARBALL for each architecture,
# the first with ARCH itself, to show the names' pattern.
#
#     download-page.sh DIR VERSION BASE FINGERPRINT HOST SOURCE BUILDINFO ZIP KEYRING SOURCES
#                      ARCH:DEB:TARBALL ARCH:DEB:TARBALL...
set -eu
# The same bytes under any umask of the caller.
umask 022
dir=$1 version=$2 base=$3 fingerprint=$4 host=$5 source=$6 buildinfo=$7 zip=$8 keyring=$9 sources=${10}
shift 10
# Sets arch, deb and tarball from ARCH:DEB:TARBALL.
names() { arch=${1%%:*} deb=${1#*:} tarball=${1##*:} && deb=${deb%%:*}; }
names "$1"
shift
deb_pattern=$deb tarball_pattern=$tarball
cd "$dir"
page=index.html.new

# The text, with what HTML gives a meaning to written as entities.
html() { printf '%s' "$*" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }
# A table row of the file: its link, size and SHA-256; the first cell,
# which names the row, is the caller's.
file_cells() {
    printf '<td><a href="%s">%s</a></td><td>%s</td><td class="sum">%s</td></tr>\n' "$(html "$1")" \
        "$(html "$1")" "$(numfmt --to=iec-i --suffix=B "$(stat -c %s "$1")" | sed 's/^\([0-9.]*\)/\1 /')" \
        "$(sha256sum <"$1" | cut -d' ' -f1)"
}
# A table of files with their sizes and checksums, its first column named.
table_head() {
    printf '<table>\n<caption>%s</caption>\n<thead><tr><th scope="col">%s</th><th scope="col">file</th>' "$1" "$2"
    printf '<th scope="col">size</th><th scope="col">SHA-256</th></tr></thead>\n<tbody>\n'
}
table_tail() { printf '</tbody>\n</table>\n'; }

# The report's first lines, from the program of this machine's own tarball.
for entry in "$@"; do
    names "$entry"
    [ "$arch" != "$host" ] || host_tarball=$tarball
done
program=$(mktemp)
tar -xzOf "$host_tarball" "${host_tarball%.tar.gz}/bin/friday13" >"$program"
chmod 755 "$program"
report=$("$program" | head -n 5)
rm "$program"

{
    cat <<EOF
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>friday13 $version: downloads</title>
<link rel="icon" href="data:,">
<style>
body { font-family: sans-serif; line-height: 1.45; max-width: 52em; margin: 0 auto; padding: 0 1em; color: #111; background: #fff; }
pre, code, .sum { font-family: monospace; }
pre { background: #f3f3f3; padding: .6em; white-space: pre-wrap; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; margin: .5em 0 1em; table-layout: fixed; }
caption { text-align: left; font-weight: bold; padding: .3em 0; }
th, td { border: 1px solid #bbb; padding: .3em .4em; text-align: left; vertical-align: top; overflow-wrap: anywhere; }
thead th:nth-child(1) { width: 24%; }
thead th:nth-child(2) { width: 34%; }
thead th:nth-child(3) { width: 11%; }
.sum { font-size: .8em; }
a { color: #0645ad; }
@media print { a { color: inherit; } pre { background: none; border: 1px solid #bbb; } }
</style>
</head>
<body>
<header>
<h1>friday13 $version</h1>
<p>friday13 prints, for every year from 2001 to 2100, on how many months the 13th falls on a
Friday, and the total over the hundred years (172). Its report begins:</p>
<pre>$(html "$report")
...</pre>
</header>
<main>
<nav aria-label="Contents">
<ul>
<li><a href="#apt">Debian or Ubuntu, through apt</a></li>
<li><a href="#deb">Debian or Ubuntu, a .deb by hand</a></li>
<li><a href="#linux">Any other Linux</a></li>
<li><a href="#windows">Windows</a></li>
<li><a href="#verify">Verify a download</a></li>
<li><a href="#more">What else the release holds</a></li>
</ul>
</nav>
<section aria-labelledby="apt">
<h2 id="apt">Debian or Ubuntu, through apt</h2>
EOF
    if [ "$fingerprint" = - ]; then
        cat <<EOF
<p>This release was made without a signing key, so it has no apt repository: apt refuses an
unsigned one. Install the .deb by hand, below.</p>
EOF
    else
        cat <<EOF
<p>Add friday13's repository once; newer versions then arrive with the system's own updates
(<code>sudo apt update &amp;&amp; sudo apt upgrade</code>). These commands fetch the repository's
key and keep it only if its fingerprint is friday13's,
<code>$(html "$fingerprint")</code>, then add the repository and install friday13:</p>
<pre id="apt-commands">sudo apt install curl gpg
sudo curl -fsSLo /usr/share/keyrings/$keyring $(html "$base")/$keyring
gpg --show-keys --with-colons /usr/share/keyrings/$keyring | grep -qx 'fpr:::::::::$(html "$fingerprint"):' || sudo rm /usr/share/keyrings/$keyring
sudo curl -fsSLo /etc/apt/sources.list.d/$sources $(html "$base")/$sources
sudo apt update
sudo apt install friday13</pre>
<p>To remove friday13 and its repository again:</p>
<pre>sudo apt purge friday13
sudo rm /etc/apt/sources.list.d/$sources /usr/share/keyrings/$keyring
sudo apt update</pre>
EOF
        table_head "The repository's key and source" "what"
        printf '<tr><th scope="row">the key</th>'
        file_cells "$keyring"
        printf '<tr><th scope="row">the source</th>'
        file_cells "$sources"
        table_tail
    fi
    cat <<EOF
</section>
<section aria-labelledby="deb">
<h2 id="deb">Debian or Ubuntu, a .deb by hand</h2>
<p>Take the .deb of the system's architecture (<code>dpkg --print-architecture</code> names it)
and install it with <code>sudo apt install ./$deb_pattern</code>, which also
installs what it needs; <code>sudo apt purge friday13</code> removes it. The .debs of Debian 13
install on Debian 12 too.</p>
EOF
    table_head "The .deb of each architecture" "architecture"
    for entry in "$@"; do
        names "$entry"
        printf '<tr><th scope="row">%s</th>' "$arch"
        file_cells "$deb"
    done
    table_tail
    cat <<EOF
</section>
<section aria-labelledby="linux">
<h2 id="linux">Any other Linux</h2>
<p>The tarball's program is linked statically, so it runs on any Linux of its architecture,
whatever its C library. Unpack it and copy <code>bin/friday13</code> onto the PATH:</p>
<pre>tar -xzf $tarball_pattern
cp ${tarball_pattern%.tar.gz}/bin/friday13 ~/.local/bin/</pre>
EOF
    table_head "The static tarball of each architecture" "architecture"
    for entry in "$@"; do
        names "$entry"
        printf '<tr><th scope="row">%s</th>' "$arch"
        file_cells "$tarball"
    done
    table_tail
    cat <<EOF
</section>
<section aria-labelledby="windows">
<h2 id="windows">Windows</h2>
<p>For 64-bit Windows: unpack the zip and run <code>friday13.exe</code>.</p>
EOF
    table_head "The Windows zip" "system"
    printf '<tr><th scope="row">Windows, 64-bit</th>'
    file_cells "$zip"
    table_tail
    cat <<EOF
</section>
<section aria-labelledby="verify">
<h2 id="verify">Verify a download</h2>
EOF
    if [ "$fingerprint" = - ]; then
        cat <<EOF
<p>This release is not signed. Put <a href="SHA256SUMS">SHA256SUMS</a> beside the files you
downloaded and check them against it:</p>
<pre>sha256sum --ignore-missing -c SHA256SUMS</pre>
EOF
    else
        cat <<EOF
<p>Put <a href="SHA256SUMS">SHA256SUMS</a> and its signature
<a href="SHA256SUMS.asc">SHA256SUMS.asc</a> beside the files you downloaded. With the key
<code>$(html "$fingerprint")</code> in your keyring (<code>gpg --import
$keyring</code>), check who wrote the checksums, then the files:</p>
<pre>gpg --verify SHA256SUMS.asc SHA256SUMS
sha256sum --ignore-missing -c SHA256SUMS</pre>
EOF
    fi
    cat <<EOF
</section>
<section aria-labelledby="more">
<h2 id="more">What else the release holds</h2>
<p>The licence notices of the code linked into each program are inside its download: the
<code>NOTICES.txt</code> of each static tarball and of the zip names each library, its Debian
package and version, its licence and copyright, and carries the full licence texts. The
other files:</p>
EOF
    table_head "Sources, records and bills of materials" "what it is for"
    printf '<tr><th scope="row">the source of this release, exactly the files of its commit</th>'
    file_cells "$source"
    printf '<tr><th scope="row">the build record: the commit, the time and every package and version that built the release, to rebuild it byte for byte</th>'
    file_cells "$buildinfo"
    for patches in glibc-*-debian.tar.xz; do
        libc=${patches%-debian.tar.xz}
        libc=${libc#glibc-}
        printf '<tr><th scope="row">the source of the GNU C Library %s in the static programs, as the LGPL asks</th>' \
            "$(html "$libc")"
        file_cells "glibc-$libc.tar.xz"
        printf "<tr><th scope=\"row\">Debian's patches to that library</th>"
        file_cells "$patches"
    done
    for sbom in *.cdx.json; do
        printf '<tr><th scope="row">the bill of materials of %s (CycloneDX): its libraries, their packages, versions and licences</th>' \
            "$(html "${sbom%.cdx.json}")"
        file_cells "$sbom"
    done
    table_tail
    cat <<EOF
</section>
</main>
</body>
</html>
EOF
} >"$page"
mv "$page" index.html

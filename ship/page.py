"""The release's download page, index.html, made from the files it holds:
which file fits which system, how to install it and how to verify it, each
file with its size and SHA-256. One static file, with no script and nothing
from elsewhere."""

import hashlib
import math
import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path
from html import escape
from string import Template
from typing import Dict, List, Optional, Tuple

from ship import plan, run
from ship.log import die
from ship.plan import Kind, Plan
from ship.tables import Tables


@dataclass(frozen=True)
class Downloads:
    """What the page says of a release, and the files of each of its
    tables, from the release's plan and the names of cmake/downloads.txt."""
    version: str
    base: str                          # where the release is published
    fingerprint: Optional[str]         # the signing key's; None: no repositories
    keyring: str
    sources: str
    rpm_key: str                       # in rpm/, as the repository file
    rpm_repository: str
    deb: str                           # the names of a .deb and a tarball, with ARCH
    tarball: str
    # Each table's rows: a header (HTML) and a file.
    tables: Dict[str, Tuple[Tuple[str, str], ...]]


def downloads(release: Plan, project: Tables) -> Downloads:
    """The page's part of the plan."""
    facts = release.facts
    keyring, sources = project.downloads.files("apt", facts.version)
    rpm_key, rpm_repository = project.downloads.files("rpm-repository", facts.version)
    deb, tarball = project.downloads.files("linux", facts.version)
    return Downloads(facts.version, facts.base, facts.fingerprint or None, keyring, sources,
                     rpm_key, rpm_repository, deb, tarball, rows(release, project))


def by_arch(release: Plan, kind: Kind) -> Tuple[Tuple[str, str], ...]:
    return tuple((artifact.arch, artifact.name) for artifact in release.of(kind))


def rows(release: Plan, project: Tables) -> Dict[str, Tuple[Tuple[str, str], ...]]:
    """The rows of each table of files."""
    facts = release.facts
    found = {"deb": by_arch(release, Kind.DEB), "rpm": by_arch(release, Kind.RPM),
             "tarball": by_arch(release, Kind.TARBALL),
             "zip": tuple(("Windows, 64-bit", zip.name) for zip in release.of(Kind.ZIP))}
    if facts.fingerprint:
        keyring, sources = project.downloads.files("apt", facts.version)
        found["apt"] = (("the key", keyring), ("the source", sources))
        found["rpm-repository"] = tuple(
            (what, f"{plan.RPM}/{name}") for what, name in zip(
                ("the key", "the repository file"),
                project.downloads.files("rpm-repository", facts.version)))
    more = [("the source of this release, exactly the files of its commit",
             release.of(Kind.SOURCE)[0].name),
            ("the build record: the commit, the time and every package and version that built "
             "the release, to rebuild it byte for byte", release.of(Kind.RECORD)[0].name)]
    for libc in sorted({libc for _, libc in facts.libcs}):
        source, patches = project.downloads.files("glibc", facts.version, libc=libc)
        more += [(f"the source of the GNU C Library {escape(libc)} in the static programs, "
                  "as the LGPL asks", source), ("Debian's patches to that library", patches)]
    more += [(f"the bill of materials of {escape(bill.describes)} (CycloneDX): its libraries, "
              "their packages, versions and licences", bill.name)
             for bill in sorted(release.of(Kind.BOM), key=lambda bill: bill.name)]
    found["more"] = tuple(more)
    return found


def unshown(release: Plan, project: Tables) -> List[str]:
    """What the plan puts on the page and the page shows in no table, and
    what the page shows that the plan does not make."""
    shown = {name for table in rows(release, project).values() for _, name in table}
    made = {artifact.name for artifact in release.artifacts()}
    return ([f"{artifact.name} is not on the download page" for artifact in release.artifacts()
             if artifact.page and artifact.name not in shown]
            + [f"the download page shows {name}, which no step makes"
               for name in sorted(shown - made)])


def size(count: int) -> str:
    """A size as numfmt --to=iec-i writes it, rounding up: 921 B, 1.5 KiB,
    13 KiB."""
    if count < 1024:
        return f"{count} B"
    value = float(count)
    for unit in "KMGTPEZY":
        value /= 1024
        shown = math.ceil(value * 10) / 10 if value < 10 else float(math.ceil(value))
        if shown < 1024:
            text = f"{shown:.1f}" if shown < 10 else f"{shown:.0f}"
            return f"{text} {unit}iB"
    return f"{count} B"


def _file_cells(directory: Path, name: str) -> str:
    """A table row's cells of the file: its link, size and SHA-256; the first
    cell, which names the row, is the caller's."""
    path = directory / name
    try:
        data = path.read_bytes()
    except OSError as error:
        die(f"page: {path}, which the page lists, cannot be read: {error.strerror}")
    return (f'<td><a href="{escape(name)}">{escape(name)}</a></td><td>{size(len(data))}</td>'
            f'<td class="sum">{hashlib.sha256(data).hexdigest()}</td></tr>\n')


def _table(caption: str, first: str, rows: Tuple[Tuple[str, str], ...], directory: Path) -> str:
    """A table of files with their sizes and checksums: each row's header
    (HTML) and file name."""
    text = (f'<table>\n<caption>{caption}</caption>\n<thead><tr><th scope="col">{first}</th>'
            '<th scope="col">file</th><th scope="col">size</th><th scope="col">SHA-256</th>'
            '</tr></thead>\n<tbody>\n')
    for header, name in rows:
        text += f'<tr><th scope="row">{header}</th>' + _file_cells(directory, name)
    return text + "</tbody>\n</table>\n"


def report_head(tarball: Path) -> str:
    """The report's first five lines, as the static program in tarball
    writes them."""
    member = f"{tarball.name.removesuffix('.tar.gz')}/bin/friday13"
    with tempfile.TemporaryDirectory() as scratch:
        program = Path(scratch) / "friday13"
        try:
            with tarfile.open(tarball) as archive:
                source = archive.extractfile(member)
                if source is None:
                    raise KeyError(member)
                program.write_bytes(source.read())
        except (OSError, KeyError, tarfile.TarError) as error:
            die(f"page: {tarball} holds no program {member}: {error}")
        program.chmod(0o755)
        done = run.result([str(program)], what="page")
    if done.status != 0:
        die(f"page: {member} of {tarball} failed ({run.how(done.status)})")
    return "".join(done.stdout.splitlines(keepends=True)[:5]).rstrip("\n")


HEAD = Template("""\
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>friday13 $version: downloads</title>
<link rel="icon" href="data:,">
<style>
body { font-family: sans-serif; line-height: 1.45; max-width: 52em; margin: 0 auto; \
padding: 0 1em; color: #111; background: #fff; }
pre, code, .sum { font-family: monospace; }
pre { background: #f3f3f3; padding: .6em; white-space: pre-wrap; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; margin: .5em 0 1em; table-layout: fixed; }
caption { text-align: left; font-weight: bold; padding: .3em 0; }
th, td { border: 1px solid #bbb; padding: .3em .4em; text-align: left; vertical-align: top; \
overflow-wrap: anywhere; }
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
<pre>$report
...</pre>
</header>
<main>
<nav aria-label="Contents">
<ul>
<li><a href="#apt">Debian or Ubuntu, through apt</a></li>
<li><a href="#deb">Debian or Ubuntu, a .deb by hand</a></li>
<li><a href="#rpm">Fedora, RHEL, openSUSE: through dnf or zypper</a></li>
<li><a href="#linux">Any other Linux</a></li>
<li><a href="#windows">Windows</a></li>
<li><a href="#verify">Verify a download</a></li>
<li><a href="#more">What else the release holds</a></li>
</ul>
</nav>
<section aria-labelledby="apt">
<h2 id="apt">Debian or Ubuntu, through apt</h2>
""")

NO_APT = """\
<p>This release was made without a signing key, so it has no apt repository: apt refuses an
unsigned one. Install the .deb by hand, below.</p>
"""

APT = Template("""\
<p>Add friday13's repository once; newer versions then arrive with the system's own updates
(<code>sudo apt update &amp;&amp; sudo apt upgrade</code>). These commands fetch the repository's
key and keep it only if its fingerprint is friday13's,
<code>$fingerprint</code>, then add the repository and install friday13:</p>
<pre id="apt-commands">sudo apt install curl gpg
sudo curl -fsSLo /usr/share/keyrings/$keyring $base/$keyring
gpg --show-keys --with-colons /usr/share/keyrings/$keyring | grep -qx \
'fpr:::::::::$fingerprint:' || sudo rm /usr/share/keyrings/$keyring
sudo curl -fsSLo /etc/apt/sources.list.d/$sources $base/$sources
sudo apt update
sudo apt install friday13</pre>
<p>To remove friday13 and its repository again:</p>
<pre>sudo apt purge friday13
sudo rm /etc/apt/sources.list.d/$sources /usr/share/keyrings/$keyring
sudo apt update</pre>
""")

DEB = Template("""\
</section>
<section aria-labelledby="deb">
<h2 id="deb">Debian or Ubuntu, a .deb by hand</h2>
<p>Take the .deb of the system's architecture (<code>dpkg --print-architecture</code> names it)
and install it with <code>sudo apt install ./$deb</code>, which also
installs what it needs; <code>sudo apt purge friday13</code> removes it. The .debs of Debian 13
install on Debian 12 too.</p>
""")

RPM = """\
</section>
<section aria-labelledby="rpm">
<h2 id="rpm">Fedora, RHEL, openSUSE: through dnf or zypper</h2>
"""

NO_RPM = """\
<p>This release was made without a signing key, so it has no rpm repository. Take the rpm of the
system's architecture (<code>rpm --eval %_arch</code> names it), check it against SHA256SUMS
(below) and install it by hand: <code>sudo dnf install ./FILE</code>, or
<code>sudo zypper install --allow-unsigned-rpm ./FILE</code>.</p>
"""

RPM_REPOSITORY = Template("""\
<p>Add friday13's repository once; dnf and zypper then check the repository and every package
against its key, and newer versions arrive with the system's own updates. These commands fetch
the key and import it only if its fingerprint is friday13's, <code>$fingerprint</code>:</p>
<pre id="rpm-key-commands">curl -fsSLo /tmp/$key $base/rpm/$key
gpg --show-keys --with-colons /tmp/$key | grep -qx \
'fpr:::::::::$fingerprint:' &amp;&amp; sudo rpm --import /tmp/$key</pre>
<p>With dnf (Fedora, RHEL and its rebuilds), add the repository and install friday13:</p>
<pre id="dnf-commands">sudo curl -fsSLo /etc/yum.repos.d/$repository $base/rpm/$repository
sudo dnf install friday13</pre>
<p><code>sudo dnf upgrade friday13</code> takes a newer version; to remove friday13 and its
repository again: <code>sudo dnf remove friday13 &amp;&amp; sudo rm
/etc/yum.repos.d/$repository</code>.</p>
<p>With zypper (openSUSE, SUSE Linux Enterprise):</p>
<pre id="zypper-commands">sudo zypper addrepo $base/rpm/$repository
sudo zypper install friday13</pre>
<p><code>sudo zypper update friday13</code> takes a newer version; to remove friday13 and its
repository again: <code>sudo zypper remove friday13 &amp;&amp; sudo zypper removerepo
friday13</code>.</p>
<p>The rpm of each architecture is also here, to install by hand (<code>rpm --eval %_arch</code>
names the system's); the repository holds the same, signed.</p>
""")

LINUX = Template("""\
</section>
<section aria-labelledby="linux">
<h2 id="linux">Any other Linux</h2>
<p>The tarball's program is linked statically, so it runs on any Linux of its architecture,
whatever its C library. Unpack it and copy <code>bin/friday13</code> onto the PATH:</p>
<pre>tar -xzf $tarball
cp $tree/bin/friday13 ~/.local/bin/</pre>
""")

WINDOWS = """\
</section>
<section aria-labelledby="windows">
<h2 id="windows">Windows</h2>
<p>For 64-bit Windows: unpack the zip and run <code>friday13.exe</code>.</p>
"""

VERIFY = """\
</section>
<section aria-labelledby="verify">
<h2 id="verify">Verify a download</h2>
"""

UNSIGNED = """\
<p>This release is not signed. Put <a href="SHA256SUMS">SHA256SUMS</a> beside the files you
downloaded and check them against it:</p>
<pre>sha256sum --ignore-missing -c SHA256SUMS</pre>
"""

SIGNED = Template("""\
<p>Put <a href="SHA256SUMS">SHA256SUMS</a> and its signature
<a href="SHA256SUMS.asc">SHA256SUMS.asc</a> beside the files you downloaded. With the key
<code>$fingerprint</code> in your keyring (<code>gpg --import
$keyring</code>), check who wrote the checksums, then the files:</p>
<pre>gpg --verify SHA256SUMS.asc SHA256SUMS
sha256sum --ignore-missing -c SHA256SUMS</pre>
""")

MORE = """\
</section>
<section aria-labelledby="more">
<h2 id="more">What else the release holds</h2>
<p>The licence notices of the code linked into each program are inside its download: the
<code>NOTICES.txt</code> of each static tarball and of the zip names each library, its Debian
package and version, its licence and copyright, and carries the full licence texts. The
other files:</p>
"""

TAIL = """\
</section>
</main>
</body>
</html>
"""


def render(directory: Path, downloads: Downloads, report: str) -> str:
    """The page of the release in directory, which begins with report."""
    d, tables = downloads, downloads.tables
    fingerprint = escape(d.fingerprint) if d.fingerprint is not None else ""
    page = HEAD.substitute(version=d.version, report=escape(report))
    if d.fingerprint is None:
        page += NO_APT
    else:
        page += APT.substitute(fingerprint=fingerprint, keyring=d.keyring, base=escape(d.base),
                               sources=d.sources)
        page += _table("The repository's key and source", "what", tables["apt"], directory)
    page += DEB.substitute(deb=d.deb)
    page += _table("The .deb of each architecture", "architecture", tables["deb"], directory)
    page += RPM
    page += (NO_RPM if d.fingerprint is None
             else RPM_REPOSITORY.substitute(fingerprint=fingerprint, base=escape(d.base),
                                            key=d.rpm_key, repository=d.rpm_repository))
    if d.fingerprint is not None:
        page += _table("The rpm repository's key and file", "what", tables["rpm-repository"],
                       directory)
    page += _table("The rpm of each architecture", "architecture", tables["rpm"], directory)
    page += LINUX.substitute(tarball=d.tarball, tree=d.tarball.removesuffix(".tar.gz"))
    page += _table("The static tarball of each architecture", "architecture", tables["tarball"],
                   directory)
    page += WINDOWS
    page += _table("The Windows zip", "system", tables["zip"], directory)
    page += VERIFY
    page += (UNSIGNED if d.fingerprint is None
             else SIGNED.substitute(fingerprint=fingerprint, keyring=d.keyring))
    page += MORE
    page += _table("Sources, records and bills of materials", "what it is for", tables["more"],
                   directory)
    return page + TAIL


def write(directory: Path, release: Plan, project: Tables) -> None:
    """Writes directory/index.html, whole or not at all."""
    host = release.facts.host
    tarballs = [tarball.name for tarball in release.of(Kind.TARBALL) if tarball.arch == host]
    if not tarballs:
        die(f"page: no static tarball of this machine's architecture, {host}, to show the "
            "report of")
    page = render(directory, downloads(release, project), report_head(directory / tarballs[0]))
    new = directory / "index.html.new"
    new.write_text(page, encoding="utf-8")
    new.chmod(0o644)
    new.replace(directory / "index.html")

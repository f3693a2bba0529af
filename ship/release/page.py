"""The release's download page, index.html, made from the files it holds:
which file fits which system, how to install it and how to verify it, each
file with its size and SHA-256. One static file, with no script and nothing
from elsewhere."""

import dataclasses
import math
import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import jinja2

from ship import run, tables
from ship.release import plan
from ship.formats import oci, pacman, rpm
from ship.log import die
from ship.release.plan import Kind, Plan
from ship.release.sums import checksum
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
    image: str                         # the container image, and where it is published
    registry: str
    digest: str                        # its index's, by which a registry serves it
    signatures: str                    # their lookaside store's tar, dated: or ""
    pkgbuild: str
    pacman: str                        # the pacman repository's name, and its directory
    pacman_directory: str
    # Each table's rows: what names the row, and its file.
    tables: Dict[str, Tuple[Tuple[str, str], ...]]


def downloads(release: Plan, project: Tables, digest: str) -> Downloads:
    """The page's part of the plan, and the digest of its image's index."""
    facts = release.facts
    keyring, sources = project.downloads.files("apt", facts.version)
    rpm_key, rpm_repository = project.downloads.files("rpm-repository", facts.version)
    deb, tarball = project.downloads.files("linux", facts.version)
    return Downloads(facts.version, facts.base, facts.fingerprint or None, keyring, sources,
                     rpm_key, rpm_repository, deb, tarball, release.of(Kind.IMAGE)[0].name,
                     facts.registry, digest,
                     "".join(a.name for a in release.of(Kind.IMAGE_SIGNATURE)),
                     release.of(Kind.PKGBUILD)[0].name, pacman.REPOSITORY, pacman.DIRECTORY,
                     rows(release, project))


def by_arch(release: Plan, kind: Kind) -> Tuple[Tuple[str, str], ...]:
    return tuple((artifact.arch, artifact.name) for artifact in release.of(kind))


def rows(release: Plan, project: Tables) -> Dict[str, Tuple[Tuple[str, str], ...]]:
    """The rows of each table of files."""
    facts = release.facts
    found = {"deb": by_arch(release, Kind.DEB), "rpm": by_arch(release, Kind.RPM),
             "tarball": by_arch(release, Kind.TARBALL),
             "zip": tuple(("Windows, 64-bit", zip.name) for zip in release.of(Kind.ZIP)),
             "image": tuple(("every architecture", image.name)
                            for image in release.of(Kind.IMAGE)),
             "pacman": tuple((project.architecture(package.arch).pacman, package.name)
                             for package in release.of(Kind.PACMAN)) + tuple(
                 ("every architecture, for makepkg", pkgbuild.name)
                 for pkgbuild in release.of(Kind.PKGBUILD))}
    if facts.fingerprint:
        keyring, sources = project.downloads.files("apt", facts.version)
        found["apt"] = (("the key", keyring), ("the source", sources))
        found["rpm-repository"] = tuple(
            (what, f"{rpm.DIRECTORY}/{name}") for what, name in zip(
                ("the key", "the repository file"),
                project.downloads.files("rpm-repository", facts.version)))
    more = [("the source of this release, exactly the files of its commit",
             release.of(Kind.SOURCE)[0].name),
            ("the build record: the commit, the time and every package and version that built "
             "the release, to rebuild it byte for byte", release.of(Kind.RECORD)[0].name)]
    for libc in sorted({libc for _, libc in facts.libcs}):
        source, patches = project.downloads.files("glibc", facts.version, libc=libc)
        more += [(f"the source of the GNU C Library {libc} in the static programs, "
                  "as the LGPL asks", source), ("Debian's patches to that library", patches)]
    more += [(f"the bill of materials of {bill.describes} (CycloneDX): its libraries, "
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
             if artifact.shown and artifact.name not in shown]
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


# Each table of files: its caption and the header of its first column.
CAPTIONS = {
    "apt": ("The repository's key and source", "what"),
    "deb": ("The .deb of each architecture", "architecture"),
    "rpm-repository": ("The rpm repository's key and file", "what"),
    "rpm": ("The rpm of each architecture", "architecture"),
    "tarball": ("The static tarball of each architecture", "architecture"),
    "zip": ("The Windows zip", "system"),
    "image": ("The container image", "what"),
    "pacman": ("The pacman package of each architecture, and the PKGBUILD", "architecture"),
    "more": ("Sources, records and bills of materials", "what it is for"),
}


@dataclass(frozen=True)
class Row:
    """A file of a table: what names its row, and the file's name, size
    and SHA-256."""
    header: str
    name: str
    size: str
    sha256: str


@dataclass(frozen=True)
class Table:
    caption: str
    first: str
    rows: Tuple[Row, ...]


def row(directory: Path, header: str, name: str) -> Row:
    count, sha256 = checksum(directory / name)
    return Row(header, name, size(count), sha256)


def render(directory: Path, downloads: Downloads, report: str) -> str:
    """The page of the release in directory, which begins with report: the
    template beside this module, every value escaped."""
    template = jinja2.Environment(
        loader=jinja2.FileSystemLoader(Path(__file__).parent), autoescape=True,
        keep_trailing_newline=True, trim_blocks=True, lstrip_blocks=True,
        undefined=jinja2.StrictUndefined).get_template("page.html")
    tables = {name: Table(*CAPTIONS[name],
                          tuple(row(directory, header, file) for header, file in rows))
              for name, rows in downloads.tables.items()}
    return template.render(dataclasses.asdict(downloads) | {"tables": tables, "report": report})


def step(path: Path, _: str) -> None:
    """The release's step that writes the download page, by the plan at
    path."""
    write(plan.staging(path), plan.read(path), tables.load())


def write(directory: Path, release: Plan, project: Tables) -> None:
    """Writes directory/index.html, whole or not at all."""
    host = release.facts.host
    tarballs = [tarball.name for tarball in release.of(Kind.TARBALL) if tarball.arch == host]
    if not tarballs:
        die(f"page: no static tarball of this machine's architecture, {host}, to show the "
            "report of")
    image = directory / release.of(Kind.IMAGE)[0].name
    page = render(directory, downloads(release, project, oci.digest(image)),
                  report_head(directory / tarballs[0]))
    new = directory / "index.html.new"
    new.write_text(page, encoding="utf-8")
    new.chmod(0o644)
    new.replace(directory / "index.html")

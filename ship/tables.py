"""The tables in cmake/: the one place that names an architecture, a Debian
release, another build target or a download, and the project's version.
Each row is a name and its columns,
separated by spaces; the line that starts with "#:" names the columns; a
list column is comma-separated."""

import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Tuple

from ship.log import die

TABLES = Path(__file__).resolve().parent.parent / "cmake"


def read_table(path: Path) -> List[Dict[str, str]]:
    """The rows of the table at path, each a mapping from its column names
    (the first is "name") to its words."""
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        die(f"{path}: cannot be read: {error.strerror}")
    headers = [line[2:].split() for line in lines if line.startswith("#:")]
    if len(headers) != 1 or not headers[0] or headers[0][0] != "name":
        die(f'{path}: one "#:" line must name the columns, the first "name"')
    columns = headers[0]
    rows = []
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split()
        if len(words) != len(columns):
            die(f"{path}:{number}: {len(words)} words, and the table has "
                f"{len(columns)} columns ({' '.join(columns)})")
        rows.append(dict(zip(columns, words)))
    return rows


def _list(value: str) -> Tuple[str, ...]:
    return tuple(value.split(","))


@dataclass(frozen=True)
class Architecture:
    """A Linux architecture that friday13 is released for
    (linux-architectures.txt)."""
    name: str
    triplet: str
    qemu: str
    rpm: str
    oci: str
    pacman: str                          # "" where no Arch Linux port is
    suite: str

    def variables(self) -> Dict[str, str]:
        """What the linux preset takes of it (cmake/linux.cmake)."""
        return {"FRIDAY13_ARCH": self.name, "FRIDAY13_TRIPLET": self.triplet,
                "FRIDAY13_QEMU": self.qemu}


@dataclass(frozen=True)
class DebianRelease:
    """A Debian release that friday13 is built in (debian-releases.txt)."""
    name: str
    number: int
    clean_systems: Tuple[str, ...]
    apt_systems: Tuple[str, ...]

    @property
    def title(self) -> str:
        return f"Debian {self.number} ({self.name})"


@dataclass(frozen=True)
class OtherTarget:
    """A build target besides linux-ARCH (targets.txt)."""
    name: str
    suite: str
    packages: Tuple[str, ...]


@dataclass(frozen=True)
class Downloads:
    """The names of a release's downloads (downloads.txt), by what gives
    them: VERSION stands for friday13's version, ARCH for a Linux
    architecture, LIBC for a C library's Debian version."""
    rows: Tuple[Tuple[str, Tuple[str, ...]], ...]

    def files(self, what: str, version: str, *, arch: str = "ARCH",
              libc: str = "LIBC") -> Tuple[str, ...]:
        """The files that what gives: linux-ARCH, another target, source,
        buildinfo, apt, rpm, rpm-repository or glibc."""
        if what.startswith("linux-"):
            what, arch = "linux", what.removeprefix("linux-")
        for name, files in self.rows:
            if name == what:
                return tuple(file.replace("VERSION", version).replace("ARCH", arch)
                             .replace("LIBC", libc) for file in files)
        die(f"{what} is no row of cmake/downloads.txt")

    def one(self, what: str, version: str) -> str:
        return self.files(what, version)[0]

    def patterns(self, version: str) -> List[Tuple[str, str, str]]:
        """Each row's files, each with the expression that matches the
        names it gives of version, any ARCH and LIBC."""
        return [(row, file, re.escape(file.replace("VERSION", version))
                 .replace("ARCH", "[^/]+").replace("LIBC", "[^/]+"))
                for row, files in self.rows for file in files]

    def row_of(self, name: str, version: str) -> str:
        """The row that names the release's file name, or ""."""
        return next((row for row, _, pattern in self.patterns(version)
                     if re.fullmatch(pattern, name)), "")


def glibc_tarball(libc: str) -> str:
    """The upstream tarball that Debian's glibc-source of the Debian version
    libc ships (a build environment unpacks it in /glibc-source/LIBC)."""
    return f"glibc-{re.sub(r'-[^-]*$', '', libc)}.tar.xz"


def _project(directory: Path, pattern: str, what: str) -> str:
    """What pattern's group finds in the project() of CMakeLists.txt beside
    the tables."""
    path = directory.parent / "CMakeLists.txt"
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        die(f"{path}: cannot be read: {error.strerror}")
    found = re.search(pattern, text, re.MULTILINE)
    if not found:
        die(f"{path}: project(friday13 ...) names no {what}")
    return found.group(1)


def version(directory: Path = TABLES) -> str:
    """friday13's version, as CMakeLists.txt beside the tables gives it."""
    return _project(directory, r"^project\(friday13 VERSION ([0-9.]+)", "VERSION")


def homepage(directory: Path = TABLES) -> str:
    """friday13's address, where its releases are published by default."""
    return _project(directory, r'^project\(friday13 [^)]*HOMEPAGE_URL "([^"]+)"', "HOMEPAGE_URL")


@dataclass(frozen=True)
class Tables:
    architectures: Tuple[Architecture, ...]
    releases: Tuple[DebianRelease, ...]
    others: Tuple[OtherTarget, ...]
    downloads: Downloads

    def release(self, suite: str) -> DebianRelease:
        for release in self.releases:
            if release.name == suite:
                return release
        die(f"{suite} is not a Debian release of cmake/debian-releases.txt")

    def architecture(self, name: str) -> Architecture:
        for arch in self.architectures:
            if arch.name == name:
                return arch
        die(f"{name} is not an architecture of cmake/linux-architectures.txt")

    def ported(self) -> List[Architecture]:
        """The architectures that an Arch Linux port runs on."""
        return [arch for arch in self.architectures if arch.pacman]

    def targets(self) -> List[str]:
        """The build targets: linux-ARCH for each architecture, and the
        other targets' rows."""
        return [f"linux-{arch.name}" for arch in self.architectures] + [
            other.name for other in self.others]

    def target_suite(self, target: str) -> str:
        """The Debian release whose environment builds target."""
        for other in self.others:
            if other.name == target:
                return other.suite
        for arch in self.architectures:
            if target == f"linux-{arch.name}":
                return arch.suite
        die(f"environment: '{target}' is not built in an environment; name one of: "
            f"{', '.join(self.targets())}")

    def target_preset(self, target: str) -> Tuple[str, Dict[str, str]]:
        """The preset that builds target, and the variables it reads: the
        linux preset's architecture, its compiler's triplet and its qemu."""
        self.target_suite(target)
        if target.startswith("linux-"):
            arch = self.architecture(target.removeprefix("linux-"))
            return "linux", arch.variables()
        return target, {}


def load(directory: Path = TABLES) -> Tables:
    """The four tables, each row checked against the others: every suite
    named is a Debian release's, every target has its downloads."""
    tables = Tables(
        architectures=tuple(
            Architecture(row["name"], row["triplet"], row["qemu"], row["rpm"], row["oci"],
                         "" if row["pacman"] == "-" else row["pacman"], row["suite"])
            for row in read_table(directory / "linux-architectures.txt")),
        releases=tuple(
            DebianRelease(row["name"], int(row["number"]) if row["number"].isdigit()
                          else die(f"{directory / 'debian-releases.txt'}: {row['name']}'s "
                                   f"number is '{row['number']}'"),
                          _list(row["clean_systems"]), _list(row["apt_systems"]))
            for row in read_table(directory / "debian-releases.txt")),
        others=tuple(
            OtherTarget(row["name"], row["suite"], _list(row["packages"]))
            for row in read_table(directory / "targets.txt")),
        downloads=Downloads(tuple((row["name"], _list(row["files"]))
                                  for row in read_table(directory / "downloads.txt"))))
    for suite in [arch.suite for arch in tables.architectures] + [
            other.suite for other in tables.others]:
        tables.release(suite)
    for target in ["linux"] + [other.name for other in tables.others]:
        tables.downloads.files(target, "")
    return tables

"""The pacman packages, for Arch Linux and its ports: the PKGBUILD that
makes one of each architecture that a port runs on from the static tarball
of that architecture (downloaded from where the release is published, and
checked by its SHA-256), the packages that makepkg makes from it in the
build environment of this machine's architecture (the tarballs beside it,
so nothing is downloaded), and, with a key, the repository of each
architecture, arch/ARCH/, made by repo-add and signed on the builder. Every
byte of the PKGBUILD, the packages and the databases follows from the
tarballs, the .deb and SOURCE_DATE_EPOCH."""

import gzip
import io
import os
import re
import shutil
import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

from ship import tables
from ship.words import plan
from ship.formats import metadata
from ship.log import die
from ship.formats import targets
from ship.words.plan import (COPY, INDEX, SIGNATURE, Artifact, Facts, Format, Kind, Needs, Plan,
                             Section, Step)
from ship.run import Done, output, result, run
from ship.words.sums import checksum
from ship.tables import Tables

# The pacman repositories' directory in the release, arch/ARCH/ as
# pacman.conf's Server names it, and the repository's name: its section in
# pacman.conf, and its files'.
DIRECTORY, REPOSITORY = "arch", "friday13"
# The kinds of a pacman package and of the PKGBUILD.
PACKAGE, PKGBUILD = Kind("pacman"), Kind("pkgbuild")

# What the package holds: each file of the unpacked tarball and where it
# goes; Arch keeps a package's licences in /usr/share/licenses/NAME/.
FILES = (("bin/friday13", "usr/bin/friday13", 0o755),
         ("share/man/man1/friday13.1.gz", "usr/share/man/man1/friday13.1.gz", 0o644),
         ("LICENSE", "usr/share/licenses/friday13/LICENSE", 0o644),
         ("NOTICES.txt", "usr/share/licenses/friday13/NOTICES.txt", 0o644))


def quoted(text: str) -> str:
    """text as bash reads it literally."""
    return "'" + text.replace("'", "'\\''") + "'"


@dataclass(frozen=True)
class Source:
    """The static tarball of an architecture, pacman's name of it, where the
    release publishes the tarball and its SHA-256."""
    arch: str
    url: str
    sha256: str


@dataclass(frozen=True)
class Pkgbuild:
    """The PKGBUILD of friday13's static program: a package of it from each
    source, of that one's architecture, whatever the distribution's C library
    (the program needs none), so it depends on nothing."""
    version: str
    release: str
    description: str
    url: str
    licences: Tuple[str, ...]
    sources: Tuple[Source, ...]

    def render(self) -> str:
        lines = ["# The static program of friday13's release, packaged from its tarball",
                 "# of the machine's architecture.", "pkgname=friday13",
                 f"pkgver={self.version}", f"pkgrel={self.release}",
                 f"pkgdesc={quoted(self.description)}",
                 f"arch=({' '.join(source.arch for source in self.sources)})",
                 f"url={quoted(self.url)}",
                 f"license=({' '.join(quoted(licence) for licence in self.licences)})",
                 "# The program is stripped already, and has no debugging information.",
                 "options=(!strip !debug)"]
        for source in self.sources:
            lines += [f"source_{source.arch}=({quoted(source.url)})",
                      f"sha256sums_{source.arch}=({quoted(source.sha256)})"]
        lines += ["", "package() {", "\t# The one tree unpacked: that of the architecture.",
                  '\tcd "$srcdir"/friday13-"$pkgver"-linux-*/']
        lines += [f'\tinstall -D -m {mode:o} {inside} "$pkgdir"/{path}'
                  for inside, path, mode in FILES]
        return "\n".join(lines + ["}"]) + "\n"


@dataclass(frozen=True)
class Settings:
    """makepkg's configuration for a package of arch, in place of the
    system's: nothing is downloaded, stripped or compressed anew, and the
    package is zstd's, as Arch's are, made on one thread (the same bytes on
    any machine)."""
    arch: str
    packager: str

    def render(self) -> str:
        return "".join(f"{line}\n" for line in (
            f"CARCH={quoted(self.arch)}", "DLAGENTS=()",
            "BUILDENV=(!distcc !color !ccache check !sign)",
            "OPTIONS=(!strip docs !libtool !staticlibs emptydirs !zipman purge !debug !lto)",
            "INTEGRITY_CHECK=(sha256)", "COMPRESSZST=(zstd -c -z -q -19 -T1 -)",
            "PKGEXT='.pkg.tar.zst'", "SRCEXT='.src.tar.gz'", f"PACKAGER={quoted(self.packager)}"))


def release_of(name: str, version: str, arch: str) -> str:
    """The package's release, of its packaging, that its name gives."""
    named = re.fullmatch(rf"friday13-{re.escape(version)}-([0-9]+)-{re.escape(arch)}"
                         r"\.pkg\.tar\.zst", name)
    if not named:
        die(f"pacman: {name} is not named as makepkg names friday13 {version} of {arch} "
            "(friday13-VERSION-RELEASE-ARCH.pkg.tar.zst)")
    return named.group(1)


def pkgbuild_action(path: Path, name: str) -> None:
    """The release's step that writes the PKGBUILD name, of the static
    tarballs of the architectures that its packages are of, by the plan at
    path: described as the .deb describes itself, and linted by makepkg
    once for all of them (it runs as an ordinary user)."""
    release, stage, project = plan.read(path), plan.stage(path), tables.load()
    facts = release.facts
    packages = release.of(PACKAGE)
    if not packages:
        die("pacman: the plan has no pacman package for the PKGBUILD to make")
    tarballs = {tarball.target: tarball for tarball in release.of(targets.TARBALL)}
    sources = []
    for package in packages:
        arch = project.architecture(package.arch).pacman
        tarball = tarballs[package.target]
        sources.append(Source(arch, f"{facts.base}/{tarball.name}",
                              checksum(stage / tarball.name)[1]))
    facts_of = targets.metadata_of(release, stage)
    first = packages[0]
    licences = metadata.licences(*(plan.libraries(path, tarballs[p.target]) for p in packages))
    (stage / name).write_text(Pkgbuild(
        facts.version, release_of(first.name, facts.version, sources[0].arch),
        facts_of.synopsis, facts_of.homepage, tuple(licences), tuple(sources)).render(),
        encoding="utf-8")
    work = path.parent / "pacman" / "lint"
    lint(work, stage / name, Settings(sources[0].arch, facts_of.maintainer), facts.epoch)
    shutil.rmtree(work)


def action(path: Path, name: str) -> None:
    """The release's step that writes the package name, by the plan at path,
    from the PKGBUILD and its architecture's tarball, in a directory of a
    fixed name (its .BUILDINFO names it); it runs as an ordinary user."""
    release, stage, project = plan.read(path), plan.stage(path), tables.load()
    made = release.artifact(name)
    arch = project.architecture(made.arch).pacman
    release_of(name, release.facts.version, arch)
    [tarball] = [t for t in release.of(targets.TARBALL) if t.target == made.target]
    packager = targets.metadata_of(release, stage).maintainer
    work = path.parent / "pacman" / arch
    package = makepkg(work, stage / release.of(PKGBUILD)[0].name, stage / tarball.name,
                      Settings(arch, packager), release.facts.epoch, linted=True)
    if package.name != name:
        die(f"pacman: makepkg made {package.name}, and the plan names {name}")
    shutil.copyfile(package, stage / name)
    shutil.rmtree(work)


def makepkg(work: Path, pkgbuild: Path, tarball: Path, settings: Settings, epoch: int,
            user: Sequence[str] = (), *, linted: bool = False) -> Path:
    """The package that makepkg makes in work of the PKGBUILD, with the
    tarball beside it, so that nothing is downloaded; makepkg checks the
    tarball's SHA-256 on the way, and lints the PKGBUILD unless it was
    linted already."""
    done = in_work(work, pkgbuild, settings, epoch, user, tarball=tarball, lint=not linted)
    made = list(work.glob("*.pkg.tar.zst"))
    if done.status != 0 or len(made) != 1:
        die(f"pacman: makepkg could not make the package of {settings.arch} (status "
            f"{done.status}):\n{done.stdout}")
    return made[0]


def lint(work: Path, pkgbuild: Path, settings: Settings, epoch: int,
         user: Sequence[str] = ()) -> None:
    """Stops, with what makepkg said, unless its lint passes the PKGBUILD,
    of every architecture at once: the packages' makings then need not (it
    takes most of their time)."""
    done = in_work(work, pkgbuild, settings, epoch, user, options=("--printsrcinfo",))
    if done.status != 0:
        die(f"pacman: makepkg refuses the PKGBUILD (status {done.status}):\n{done.stdout}")


def in_work(work: Path, pkgbuild: Path, settings: Settings, epoch: int, user: Sequence[str],
            *, tarball: Optional[Path] = None, options: Sequence[str] = (),
            lint: bool = True) -> Done:
    """makepkg with options in work, made anew with the PKGBUILD, the
    tarball if any and the settings. It refuses to run as root: the caller
    is an ordinary user, or user is a command that runs it as one."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    shutil.copyfile(pkgbuild, work / "PKGBUILD")
    if tarball:
        shutil.copyfile(tarball, work / tarball.name)
    (work / "makepkg.conf").write_text(settings.render(), encoding="utf-8")
    return result([*user, "makepkg", "--config", str(work / "makepkg.conf"), *options],
                  what="pacman", cwd=work, env=makepkg_env(work, epoch, lint), merged=True)


def makepkg_env(work: Path, epoch: int, lint: bool = True) -> Dict[str, str]:
    """makepkg's variables, and no other of the caller's, since makepkg takes
    many (MAKEPKG_LIBRARY, PKGDEST, PACKAGER, ...) over its configuration:
    the caller's PATH, no configuration of a user's (HOME is work), the time
    SOURCE_DATE_EPOCH, whether it lints the PKGBUILD, and for pacman, which
    makepkg asks what is installed for .BUILDINFO, true: an environment is
    no Arch system, and none of pacman's packages is installed there."""
    return {"PATH": os.environ.get("PATH", os.defpath), "HOME": str(work),
            "SOURCE_DATE_EPOCH": str(epoch), "PACMAN": "true", "LC_ALL": "C", "TZ": "UTC",
            "MAKEPKG_LINT_PKGBUILD": "1" if lint else "0"}


def dated(data: bytes, epoch: int) -> bytes:
    """repo-add's gzipped tar data, every member dated epoch: repo-add dates
    them when it runs."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as source, \
            tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as copy:
        for member in source.getmembers():
            member.mtime = epoch
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            copy.addfile(member, source.extractfile(member) if member.isfile() else None)
    return gzip.compress(out.getvalue(), compresslevel=9, mtime=epoch)


def repository(directory: Path, package: Path, epoch: int) -> None:
    """The repository of one architecture in directory: the package and
    repo-add's database (REPOSITORY.db) and list of files (REPOSITORY.files)
    of it, as the files that pacman fetches, dated epoch."""
    directory.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(package, directory / package.name)
    with tempfile.TemporaryDirectory(prefix="friday13-pacman.") as scratch:
        database = Path(scratch) / f"{REPOSITORY}.db.tar.gz"
        run(["repo-add", "--quiet", str(database), str(directory / package.name)],
            what="pacman")
        for kind in ("db", "files"):
            made = Path(scratch) / f"{REPOSITORY}.{kind}.tar.gz"
            (directory / f"{REPOSITORY}.{kind}").write_bytes(
                dated(made.read_bytes(), epoch))


def repository_action(path: Path, _: str) -> None:
    """The release's step that makes the repository of each architecture
    that a package is of, by the plan at path."""
    release, stage = plan.read(path), plan.stage(path)
    for written in release.step("pacman-repository").writes:
        if written.kind == COPY:
            directory = stage / written.name.rpartition("/")[0]
            repository(directory, stage / Path(written.name).name, release.facts.epoch)


def signatures_action(path: Path, _: str) -> None:
    """The release's step, on the builder, that signs each file of the
    repositories with the release's key: NAME.sig beside NAME, the detached
    signature that pacman checks."""
    release = plan.read(path)
    for signature in release.step("pacman-signatures").writes:
        run(plan.detached(release.facts, signature.name.removesuffix(".sig"), signature.name,
                          armor=False), what="pacman", cwd=path.parent.parent.parent)


def packages(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The PKGBUILD of the static tarballs of the architectures that an Arch
    Linux port runs on, and the pacman package that makepkg makes of each
    from it."""
    pkgbuild = tables.downloads.one("pkgbuild", facts.version)
    # makepkg, which lints it, refuses to run as root.
    made = [plan.action_step("pkgbuild", main, pkgbuild_action,
                             (Artifact(pkgbuild, PKGBUILD),), pkgbuild,
                             reads=(targets.TARBALL, targets.DEB), grants=(plan.BUILDER,))]
    for arch in tables.ported():
        name = tables.downloads.files("pacman", facts.version, arch=arch.pacman)[0]
        # makepkg refuses to run as root.
        made.append(plan.action_step(f"pacman-{arch.name}", main, action,
                                     (Artifact(name, PACKAGE, f"linux-{arch.name}",
                                               program="friday13_static"),), name,
                                     reads=(PKGBUILD, targets.TARBALL, targets.DEB),
                                     grants=(plan.BUILDER,)))
    return made


def repositories(tables: Tables, facts: Facts, main: str, made: List[Step]) -> List[Step]:
    """The pacman repository of each package's architecture: the package,
    repo-add's database and list of files; beside each, signed on the
    builder, the detached signature that pacman checks."""
    files: List[Artifact] = []
    for package in (package for step in made for package in step.writes
                    if package.kind == PACKAGE):
        where = f"{DIRECTORY}/{tables.architecture(package.arch).pacman}"
        files += [Artifact(f"{where}/{package.name}", COPY, package.target, shown=False),
                  *(Artifact(f"{where}/{REPOSITORY}.{kind}", INDEX, shown=False)
                    for kind in ("db", "files"))]
    return [
        plan.action_step("pacman-repository", main, repository_action,
                         tuple(files), reads=(PACKAGE,)),
        plan.action_step("pacman-signatures", "", signatures_action,
                         tuple(plan.unlisted(f"{file.name}.sig", SIGNATURE) for file in files),
                         reads=tuple(file.name for file in files))]


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The PKGBUILD and the packages; with a key, the repositories, which are
    for SigLevel = Required."""
    made = packages(tables, facts, main)
    return made + (repositories(tables, facts, main, made) if facts.key else [])


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """pacman's commands, with a key, makepkg's, the packages and the
    PKGBUILD."""
    [pkgbuild] = release.of(PKGBUILD)
    rows = tuple((tables.architecture(package.arch).pacman, package.name)
                 for package in release.of(PACKAGE))
    return [Section("pacman", "Arch Linux and its ports: through pacman", "pacman.html",
                    (("pacman", "The pacman package of each architecture, and the PKGBUILD",
                      "architecture", rows + (("every architecture, for makepkg",
                                               pkgbuild.name),)),),
                    (("pacman", REPOSITORY), ("pacman_directory", DIRECTORY),
                     ("pkgbuild", pkgbuild.name)))]


def notices(path: Path) -> str:
    """The NOTICES.txt in a pacman package, zstd's tar, which bsdtar reads."""
    inside = dict((source, target) for source, target, _ in FILES)["NOTICES.txt"]
    return output(["bsdtar", "-xOf", str(path), inside], what="pacman")


FORMAT = Format(steps, page, {PACKAGE: notices}, needs=(
    Needs(("makepkg", "pacman-package-manager", "libarchive-tools", "zstd")),))

"""The rpm of a Linux architecture, for Fedora, RHEL, openSUSE and the other
systems that rpm installs on: the static program of its tarball, which
needs no C library of theirs, with the man page, the licence, the notices,
the copyright and the changelog, described as its .deb describes itself.
rpmbuild makes it from a build recipe written here, and rpmlint checks it: a
release step in the build environment of this machine's architecture
(ship/release/carry.py). Every byte follows from the tarball, the .deb and
SOURCE_DATE_EPOCH."""

import email.utils
import gzip
import io
import os
import re
import shutil
import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from debian.changelog import Changelog, ChangelogParseError

from ship import tables
from ship.words import plan
from ship.formats import metadata
from ship.log import die
from ship.formats import targets
from ship.words.plan import (COPY, INDEX, KEY, SIGNATURE, SOURCES, Artifact, Facts, Format, Kind,
                             Needs, Plan, Section, Step)
from ship.run import data, result, run
from ship.tables import Tables

# The rpm repository's directory in the release. Its files are in neither
# SHA256SUMS nor the record: its rpms carry dated signatures, which dnf and
# zypper check.
DIRECTORY = "rpm"
# The kind of an rpm.
RPM = Kind("rpm")

# What the rpm holds: each file of the unpacked tarball, where it goes and
# how rpm is told of it (a licence is kept even where docs are not).
FILES = (
    ("bin/friday13", "/usr/bin/friday13", 0o755, ""),
    ("share/man/man1/friday13.1.gz", "/usr/share/man/man1/friday13.1.gz", 0o644, ""),
    ("LICENSE", "/usr/share/licenses/friday13/LICENSE", 0o644, "%license "),
    ("NOTICES.txt", "/usr/share/licenses/friday13/NOTICES.txt", 0o644, "%license "),
    ("README.md", "/usr/share/doc/friday13/README.md", 0o644, "%doc "),
    ("share/doc/friday13/copyright", "/usr/share/doc/friday13/copyright", 0o644, "%doc "),
    ("share/doc/friday13/changelog.gz", "/usr/share/doc/friday13/changelog.gz", 0o644, "%doc "),
)
DIRECTORIES = ("/usr/share/licenses/friday13", "/usr/share/doc/friday13")
# Where it goes in openSUSE's list of groups (Fedora reads none).
GROUP = "Productivity/Other"
# The same bytes from every build: the time is SOURCE_DATE_EPOCH, the host
# a fixed name, the payload gzip (which every rpm reads); nothing of the
# builder's rpm configuration strips, compresses or adds a file (the
# program is stripped already, and statically linked, so it needs nothing
# that rpm could find).
SETTINGS = (
    ("_buildhost", "friday13"),
    ("source_date_epoch_from_changelog", "0"),
    ("use_source_date_epoch_as_buildtime", "1"),
    ("clamp_mtime_to_source_date_epoch", "1"),
    ("_binary_payload", "w9.gzdio"),
    ("_build_id_links", "none"),
    ("debug_package", "%{nil}"),
    ("__os_install_post", "%{nil}"),
)
# rpmlint's settings. A static program is its error on a system whose C
# library a program should share; here the static program is the point:
# one that runs on any of them. Its man page is compressed as the .deb's,
# with gzip. The rpm is signed only in the repository, with the releaser's
# key (signed, it is checked again there).
RPMLINT = 'CompressExtension = "gz"\nFilters = [%s]\n'
UNSIGNED = ("statically-linked-binary", "no-signature")
SIGNED = ("statically-linked-binary",)


def escaped(text: str) -> str:
    """Text as rpmbuild takes it literally in a recipe."""
    return text.replace("%", "%%")


@dataclass(frozen=True)
class Change:
    """An entry of the changelog."""
    version: str
    author: str
    date: str
    lines: Tuple[str, ...]

    def render(self, release: str) -> str:
        """The entry, of the rpm's release of its version."""
        return (f"* {self.date} {escaped(self.author)} - {self.version}-{release}\n"
                + "".join(f"{escaped(line)}\n" for line in self.lines))


def changes(debian: str) -> Tuple[Change, ...]:
    """The entries of a Debian changelog as rpm writes them, newest first:
    a "-" starts each change."""
    entries = []
    try:
        blocks = list(Changelog(debian, strict=True))
    except ChangelogParseError as error:
        die(f"rpm: the package's changelog is not a Debian changelog: {error}")
    for block in blocks:
        if not block.date or not block.author:
            die(f"rpm: the changelog's entry of {block.version} has no author or date")
        when = email.utils.parsedate_to_datetime(block.date)
        lines = [re.sub(r"^  \* ", "- ", re.sub(r"^    ", "  ", line))
                 for line in block.changes() if line.strip()]
        entries.append(Change(str(block.version), block.author,
                              when.strftime("%a %b %d %Y"), tuple(lines)))
    return tuple(entries)


@dataclass(frozen=True)
class Recipe:
    """The build recipe of the rpm whose files are in tree; rpmbuild's --target
    gives its architecture. Its release is of its packaging, not of
    friday13."""
    version: str
    release: str
    summary: str
    description: str
    licence: str
    url: str
    packager: str
    tree: Path
    changes: Tuple[Change, ...]

    def render(self) -> str:
        lines = [f"%global {name} {value}" for name, value in SETTINGS]
        lines += ["Name: friday13", f"Version: {self.version}", f"Release: {self.release}",
                  f"Summary: {escaped(self.summary)}", f"License: {self.licence}",
                  f"URL: {self.url}", f"Packager: {escaped(self.packager)}",
                  f"Group: {GROUP}", "AutoReqProv: no", "",
                  "%description", escaped(self.description), "", "%install"]
        lines += [f"install -D -m {mode:o} {self.tree}/{source} %{{buildroot}}{target}"
                  for source, target, mode, _ in FILES]
        lines += ["", "%files", "%defattr(-,root,root,-)"]
        lines += [f"%dir {directory}" for directory in DIRECTORIES]
        lines += [f"{kind}{target}" for _, target, _, kind in FILES]
        lines += ["", "%changelog",
                  "\n".join(change.render(self.release) for change in self.changes)]
        return "\n".join(lines)


def make(tarball: Path, deb: Path, libraries: Path, arch: str, version: str,
         out: Path) -> None:
    """Writes out, the rpm of the program in tarball, described as deb is;
    stops when rpmlint finds an error in it. Its release is the one that
    out's name gives, as rpm names its files."""
    named = re.fullmatch(rf"friday13-{re.escape(version)}-([0-9]+)\.{re.escape(arch)}\.rpm",
                         out.name)
    if not named:
        die(f"rpm: {out.name} is not named as rpm names friday13 {version} of {arch} "
            "(friday13-VERSION-RELEASE.ARCH.rpm)")
    release = named.group(1)
    facts = metadata.read(deb)
    summary, packager, url = facts.synopsis, facts.maintainer, facts.homepage
    # An extended description's lines start with a space; " ." is a blank line.
    extended = "\n".join("" if line == " ." else line[1:] for line in facts.extended.splitlines())
    with tempfile.TemporaryDirectory(prefix="friday13-rpm.") as scratch:
        work = Path(scratch)
        with tarfile.open(tarball) as archive:
            archive.extractall(work / "tree")
        tree = work / "tree" / tarball.name.removesuffix(".tar.gz")
        debian = gzip.decompress((tree / "share/doc/friday13/changelog.gz").read_bytes())
        recipe = Recipe(version, release, summary, extended, metadata.licence(libraries), url,
                        packager, tree, changes(debian.decode("utf-8")))
        (work / "friday13.recipe").write_text(recipe.render(), encoding="utf-8")
        env = settings(work)
        rpmbuild = result(["rpmbuild", "-bb", "--quiet", f"--target={arch}-linux",
                           "--define", f"_topdir {work}/top", str(work / "friday13.recipe")],
                          what="rpm", env=env, merged=True)
        made = list((work / "top/RPMS").glob(f"*/{out.name}"))
        if rpmbuild.status != 0 or len(made) != 1:
            die(f"rpm: rpmbuild could not make the rpm of {arch} (status "
                f"{rpmbuild.status}):\n{rpmbuild.stdout}")
        lint([made[0]], UNSIGNED, work, env)
        shutil.copyfile(made[0], out)


def settings(work: Path) -> Dict[str, str]:
    """The variables under which rpm's commands keep their temporary files
    and their database (of keys) in work, not in a root's read-only
    /var: rpm reads ~/.rpmmacros. Of the caller's, only those that they
    are meant to take: PATH, the time, and the gpg agent's directory."""
    (work / ".rpmmacros").write_text(f"%_tmppath {work}\n%_dbpath {work}/db\n",
                                     encoding="utf-8")
    kept = {name: os.environ[name] for name in ("PATH", "SOURCE_DATE_EPOCH", "GNUPGHOME")
            if name in os.environ}
    return {**kept, "HOME": str(work), "LC_ALL": "C", "TZ": "UTC"}


def lint(rpms: List[Path], filters: Tuple[str, ...], work: Path, env: Dict[str, str]) -> None:
    """Stops when rpmlint finds an error in one of the rpms, but those of
    the filters; a signature is checked against the keys of env's rpm
    database."""
    config = work / "rpmlint.toml"
    config.write_text(RPMLINT % ", ".join(f"'{name}'" for name in filters), encoding="utf-8")
    done = result(["rpmlint", "--config", str(config), *map(str, rpms)], what="rpm", env=env,
                  merged=True)
    print(done.stdout, end="")
    if done.status != 0:
        die(f"rpm: rpmlint found errors in {', '.join(rpm.name for rpm in rpms)} "
            f"(status {done.status}), above")


def repository(directory: Path, rpms: List[Path], key: str, public: Path, epoch: int) -> None:
    """The rpm repository in directory: a copy of each rpm signed with key,
    whose public part is public and whose secret gpg's agent holds (GNUPGHOME
    reaches it), checked by rpmlint again, and the repository's metadata,
    repodata/, whose repomd.xml the caller signs."""
    run(["gpg", "--batch", "--quiet", "--no-autostart", "--import", str(public)], what="rpm")
    directory.mkdir(parents=True, exist_ok=True)
    signed = [directory / rpm.name for rpm in rpms]
    for rpm, copy in zip(rpms, signed):
        shutil.copyfile(rpm, copy)
    with tempfile.TemporaryDirectory(prefix="friday13-rpmsign.") as scratch:
        env = settings(Path(scratch))
        done = result(["rpmsign", "--addsign", "--define", f"_gpg_name {key}",
                       "--define", "_gpg_sign_cmd_extra_args --batch --no-autostart",
                       *map(str, signed)], what="rpm", env=env, merged=True)
        if done.status != 0:
            die(f"rpm: rpmsign could not sign the rpms with {key} (status {done.status}):"
                f"\n{done.stdout}")
        # As a user's rpm checks them: with the key imported.
        run(["rpmkeys", "--import", str(public)], what="rpm", env=env)
        lint(signed, SIGNED, Path(scratch), env)
    # gzip, which every dnf and zypper reads; the time, SOURCE_DATE_EPOCH.
    run(["createrepo_c", "--quiet", "--no-database", "--general-compress-type=gz",
         f"--revision={epoch}", "--set-timestamp-to-revision", str(directory)], what="rpm")


@dataclass(frozen=True)
class RepositoryFile:
    """The repository file that a user puts in /etc/yum.repos.d/ (dnf) or
    /etc/zypp/repos.d/ (zypper): the repository at url, its metadata and
    every package checked against the key at key_url."""
    url: str
    key_url: str

    def render(self) -> str:
        # dnf reads gpgcheck for the packages; zypper pkg_gpgcheck, type
        # and autorefresh, which dnf passes over.
        return "".join(f"{line}\n" for line in (
            "[friday13]", "name=friday13", f"baseurl={self.url}", "enabled=1", "type=rpm-md",
            "autorefresh=1", "gpgcheck=1", "repo_gpgcheck=1", "pkg_gpgcheck=1",
            f"gpgkey={self.key_url}"))


def action(path: Path, name: str) -> None:
    """The release's step that writes the rpm name, of its architecture's
    static tarball, by the plan at path."""
    release, stage, project = plan.read(path), plan.stage(path), tables.load()
    made = release.artifact(name)
    deb, tarball = (release.of(kind) for kind in (targets.DEB, targets.TARBALL))
    [deb_of] = [artifact for artifact in deb if artifact.target == made.target]
    [tarball_of] = [artifact for artifact in tarball if artifact.target == made.target]
    make(stage / tarball_of.name, stage / deb_of.name, plan.libraries(path, tarball_of),
         project.architecture(made.arch).rpm, release.facts.version, stage / name)


def repository_action(path: Path, _: str) -> None:
    """The release's step that makes the rpm repository, by the plan at path,
    and its repository file, which names where the release is published."""
    release, stage, project = plan.read(path), plan.stage(path), tables.load()
    facts = release.facts
    key, repository_file = project.downloads.files("rpm-repository", facts.version)
    repository(stage / DIRECTORY, [stage / rpm.name for rpm in release.of(RPM)],
               facts.fingerprint, stage / key, facts.epoch)
    (stage / repository_file).write_text(
        RepositoryFile(f"{facts.base}/{DIRECTORY}", f"{facts.base}/{key}").render(),
        encoding="utf-8")


def packages(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The rpm of each architecture, of the program of its static tarball,
    which runs on the C library of any system that rpm installs on."""
    made = []
    for arch in tables.architectures:
        name = tables.downloads.files("rpm", facts.version, arch=arch.rpm)[0]
        target = f"linux-{arch.name}"
        made.append(plan.action_step(f"rpm-{arch.name}", main, action,
                                     (Artifact(name, RPM, target, program="friday13_static"),),
                                     name, reads=tuple(
                                         tables.downloads.files(target, facts.version)[:2])))
    return made


def repository_steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The rpm repository: a copy of each rpm signed in the environment
    through the builder's gpg agent, createrepo_c's metadata, whose
    repomd.xml names the rest of repodata/ and is signed on the builder, the
    armored key and the repository file that a user installs."""
    key, repository_file = tables.downloads.files("rpm-repository", facts.version)
    signed = [plan.unlisted(f"{DIRECTORY}/{rpm.name}", COPY, rpm.target)
              for step in packages(tables, facts, main) for rpm in step.writes]
    repomd = f"{DIRECTORY}/repodata/repomd.xml"
    return [
        Step("rpm-key", "", plan.export(facts, key, "--armor"),
             (plan.unlisted(key, KEY, shown=True),)),
        plan.action_step("rpm-repository", main, repository_action,
                         (*signed, plan.unlisted(repomd, INDEX),
                          plan.unlisted(repository_file, SOURCES, shown=True)),
                         reads=(key, RPM), grants=(plan.AGENT,)),
        Step("rpm-metadata-signature", "", plan.sign(facts, repomd),
             (plan.unlisted(f"{repomd}.asc", SIGNATURE),), reads=(repomd,))]


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The rpms; with a key, their repository, which dnf and zypper refuse
    unsigned."""
    return packages(tables, facts, main) + (repository_steps(tables, facts, main)
                                            if facts.key else [])


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """dnf's and zypper's commands, with a key, and the rpms."""
    key, repository_file = tables.downloads.files("rpm-repository", release.facts.version)
    files = [("rpm", "The rpm of each architecture", "architecture", release.by_arch(RPM))]
    if release.facts.fingerprint:
        files.append(("rpm-repository", "The rpm repository's key and file", "what",
                      (("the key", key), ("the repository file", repository_file))))
    return [Section("rpm", "Fedora, RHEL, openSUSE: through dnf or zypper", "rpm.html",
                    tuple(files), (("rpm_key", Path(key).name),
                                   ("rpm_repository", Path(repository_file).name)))]


def notices(path: Path) -> str:
    """The NOTICES.txt in an rpm's payload, which rpm2archive gives as a
    tar."""
    with path.open("rb") as file:
        payload = data(["rpm2archive", "-n", "-"], what="rpm", stdin=file)
    with tarfile.open(fileobj=io.BytesIO(payload)) as archive:
        return metadata.tar_notices(archive, path.name)


# gpg signs the rpms through the builder's agent.
FORMAT = Format(steps, page, {RPM: notices}, needs=(
    Needs(("rpm", "rpmlint", "createrepo-c", "gpg")),))

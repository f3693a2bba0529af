"""The build record of a release, friday13-VERSION.buildinfo, in the manner of
deb-buildinfo(5): the commit, the SOURCE_DATE_EPOCH, the addresses that its
files name (the homepage, where it is published, its image's registry), the
size and SHA-256 of every other artifact, and every package, at its exact
version, of every build environment that made their bytes. Nothing in it varies by machine
(no path, date or host name), so the same commit and environments give the
same bytes.

Each environment gives a field per part of it,
Installed-Build-Depends-SUITE-PART: PART is the root's own architecture
for its packages, a sysroot's architecture for the packages unpacked there,
and "sources" for the glibc-source versions that the release carries; a
line for each package, "NAME:ARCH (= VERSION)"."""

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Collection, Dict, List, Tuple

from debian.deb822 import Deb822, PkgRelation

from ship.words import plan
from ship.config import load
from ship.log import die
from ship.environments.root import Package, packages_file, read_packages
from ship.words.sums import checksum

DEPENDS = "Installed-Build-Depends-"
# The fields of the addresses, in the order of Record.addresses.
ADDRESSES = ("Homepage", "Release-Url", "Registry")


@dataclass
class Record:
    version: str
    commit: str
    epoch: int
    build_architecture: str
    # Each environment's Debian release and its packages, in order.
    environments: Dict[str, List[Package]] = field(default_factory=dict)
    # Each artifact's name, size and SHA-256, in order.
    checksums: List[Tuple[str, int, str]] = field(default_factory=list)
    # The homepage, where the release is published and its image's registry,
    # which its files name; none in a record from before they were recorded.
    addresses: Tuple[str, str, str] = ("", "", "")

    def render(self) -> str:
        fields = Deb822()
        fields["Format"] = "1.0"
        fields["Source"] = "friday13"
        fields["Version"] = self.version
        fields["Git-Commit"] = self.commit
        fields["Build-Architecture"] = self.build_architecture
        fields["Build-Environments"] = " ".join(self.environments)
        for name, value in zip(ADDRESSES, self.addresses) if any(self.addresses) else ():
            fields[name] = value
        fields["Checksums-Sha256"] = "".join(
            f"\n {sha256} {size} {name}" for name, size, sha256 in self.checksums)
        for suite, packages in self.environments.items():
            parts: Dict[str, List[Package]] = {}
            for package in packages:
                parts.setdefault(package.part, []).append(package)
            # The root's first, then the sysroots', then the sources.
            order = [self.build_architecture,
                     *(part for part in parts if part not in (self.build_architecture, "sources")),
                     "sources"]
            for part in order:
                fields[f"{DEPENDS}{suite}-{part}"] = ",".join(
                    f"\n {package.name} (= {package.version})" for package in parts.get(part, []))
        fields["Environment"] = (f'\n LC_ALL="C"\n SOURCE_DATE_EPOCH="{self.epoch}"'
                                 '\n TZ="UTC"')
        return fields.dump()


def make(directory: Path, names: List[str], version: str, commit: str, epoch: int,
         build_architecture: str, environments: Dict[str, Path]) -> Record:
    """The record of the artifacts names in directory, built in the
    environments (each Debian release's list of packages)."""
    record = Record(version, commit, epoch, build_architecture)
    for suite, packages in environments.items():
        record.environments[suite] = read_packages(packages)
    for name in names:
        size, sha256 = checksum(directory / name)
        record.checksums.append((name, size, sha256))
    return record


def read(path: Path) -> Record:
    """The record in path, or a fault that says why it is none."""
    try:
        with path.open(encoding="utf-8") as file:
            fields = Deb822(file)
    except OSError as error:
        die(f"release: the build record {path} cannot be read: {error.strerror}")
    except (UnicodeDecodeError, ValueError):
        die(f"release: {path} is not a build record of friday13's")
    epoch = re.search(r'^ *SOURCE_DATE_EPOCH="([0-9]+)"$', fields.get("Environment", ""), re.M)
    suites = fields.get("Build-Environments", "").split()
    if (fields.get("Source") != "friday13" or "Git-Commit" not in fields or epoch is None
            or not suites):
        die(f"release: {path} is not a build record of friday13's")
    record = Record(fields.get("Version", ""), fields["Git-Commit"], int(epoch.group(1)),
                    fields.get("Build-Architecture", ""))
    given = tuple(fields.get(name, "") for name in ADDRESSES)
    if any(given):
        if not all(given):
            die(f"release: {path} names only some of {', '.join(ADDRESSES)}")
        record.addresses = (given[0], given[1], given[2])
    for line in fields.get("Checksums-Sha256", "").strip().splitlines():
        words = line.split()
        if len(words) != 3 or not words[1].isdigit():
            die(f"release: {path}: not a checksum line: {line.strip()}")
        record.checksums.append((words[2], int(words[1]), words[0]))
    if not record.checksums:
        die(f"release: {path} is not a build record of friday13's")
    for suite in suites:
        record.environments[suite] = pins(path, fields, suite)
    return record


def pins(path: Path, fields: Deb822, suite: str) -> List[Package]:
    """The packages of the environment of suite that the record at path
    names, each at its exact version."""
    packages = []
    prefix = f"{DEPENDS}{suite}-"
    for name, value in fields.items():
        if not name.startswith(prefix):
            continue
        for alternative in (a for relation in PkgRelation.parse_relations(value) for a in relation):
            version = alternative.get("version")
            if version is None or version[0] != "=":
                die(f"release: {path}: {name} names {alternative['name']} at no exact version")
            qualifier = alternative.get("archqual")
            full = alternative["name"] + (f":{qualifier}" if qualifier else "")
            packages.append(Package(name[len(prefix):], full, version[1]))
    if not packages:
        die(f"release: {path} records no package of the environment {suite}")
    return packages


def differences(record: Record, directory: Path, names: List[str],
                unmade: Collection[str] = ()) -> List[str]:
    """The artifacts in directory whose checksum differs from the record's,
    or that are missing from either, apart from the recorded ones of
    unmade, which this build could not make."""
    differ = []
    for name, _, sha256 in record.checksums:
        path = directory / name
        if name in unmade and name not in names:
            continue
        if not path.is_file() or checksum(path)[1] != sha256:
            differ.append(name)
    recorded = {name for name, _, _ in record.checksums}
    differ += [name for name in names if name not in recorded]
    return differ


def pin(path: Path, commit: str, suites: List[str]) -> Record:
    """The record at path, checked to be of this commit and environments:
    it pins each environment's versions, and gives the time."""
    recorded = read(path)
    if recorded.commit != commit:
        die(f"release: {path} records commit {recorded.commit}, and this is {commit}: check "
            "that commit out first")
    if list(recorded.environments) != suites:
        die(f"release: {path} records the environments {' '.join(recorded.environments)}, and "
            f"this commit builds in {' '.join(suites)}")
    return recorded


def action(path: Path, _: str) -> None:
    """The release's step that writes the build record, by the plan at
    path, of the environments of this run's settings."""
    release, config = plan.read(path), load()
    facts = release.facts
    stage = plan.stage(path)
    name = release.of(plan.RECORD)[0].name
    suites = sorted({step.suite for step in release.steps if step.suite})
    made = make(stage, release.recorded(), facts.version, facts.commit, facts.epoch, facts.host,
                {suite: packages_file(config.root(suite)) for suite in suites})
    made.addresses = (facts.homepage, facts.base, facts.registry)
    (stage / name).write_text(made.render(), encoding="utf-8")

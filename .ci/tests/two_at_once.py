"""The environments of test_environments.py, and the one of its checks that
takes long, made ahead (conftest.py): once the release is made, a copy of
an environment of the release's, with a file of its root and a cached
package changed from outside, beside what a killed run leaves, and two
commands started together, of which one names all three and makes the
environment again while the other waits and then uses it, through
apt-cacher-ng as the mirror (FRIDAY13_MIRROR)."""

import glob
import hashlib
import os
import urllib.error
import urllib.request
from concurrent.futures import Future
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List

import pytest

from processes import BEHIND, environ, finish, run, spawn
from project import SHIP, Project
from servers import Servers
from ship.environments.environment import cached_name
from ship.environments.root import Package


@dataclass(frozen=True)
class Place:
    environments: Path
    debs: Path
    suite: str
    name: str
    mirror: Dict[str, str]
    # Two targets of the suite's environment.
    targets: List[str]

    @property
    def root(self) -> Path:
        return self.environments / self.suite

    def env(self, **variables: str) -> Dict[str, str]:
        return environ(FRIDAY13_ENVIRONMENTS=str(self.environments),
                       FRIDAY13_DEBS=str(self.debs), **{**self.mirror, **variables})


def make_place(project: Project, work: Path, servers: Servers) -> Place:
    """test_environments.py's environments and cache, seeded with the packages of
    root's, so that only what changed is downloaded; the archive through
    apt-cacher-ng. Its environment is of the Debian release that holds the
    fewest packages (not this machine's architecture's, which also holds the
    release's tools, nor the one of wine): what it checks is the same for
    every release, and it makes it twice."""
    releases = [release_.name for release_ in project.tables.releases]
    suite = min(releases, key=lambda name: len(project.packages(name)))
    targets = [target for target in project.tables.targets()
               if project.tables.target_suite(target) == suite][:2]
    debs = work / "debs"
    (debs / suite).mkdir(parents=True)
    # The release's cache, or the one directory of all releases that
    # earlier versions kept.
    for deb in glob.glob(f"{project.environments}/debs/{suite}/*.deb") + glob.glob(
            f"{project.environments}/debs/*.deb"):
        if not (debs / suite / Path(deb).name).exists():
            os.link(deb, debs / suite / Path(deb).name)
    port = servers.apt_cacher(work / "acng")
    through = f"http://127.0.0.1:{port}"
    mirror = {"FRIDAY13_MIRROR": f"{through}/{project.archive.mirror.split('://')[1]}",
              "FRIDAY13_SECURITY_MIRROR": f"{through}/{project.archive.security.split('://')[1]}"}
    return Place(work / "environments", debs, suite, project.tables.release(suite).title, mirror,
                 targets)


@dataclass(frozen=True)
class TwoAtOnce:
    place: Place
    logs: str
    changed_deb: Path
    archive_s: bytes


def archive_deb(project: Project, root: Path, package: Package) -> bytes:
    """A package of the environment in root as the archive serves it, by the
    Filename that the root's own lists of the archive give."""
    from debian.deb822 import Packages

    name, _, arch = package.name.partition(":")
    lists = root / "var/lib/apt/lists"
    for index in sorted(lists.glob(f"*_binary-{arch}_Packages")):
        with index.open() as file:
            for paragraph in Packages.iter_paragraphs(file, use_apt_pkg=False):
                if (paragraph["Package"], paragraph["Version"]) != (name, package.version):
                    continue
                for base in (project.archive.mirror, project.archive.security):
                    try:
                        with urllib.request.urlopen(f"{base}/{paragraph['Filename']}") as answer:
                            data: bytes = answer.read()
                    except urllib.error.HTTPError:
                        continue
                    assert hashlib.sha256(data).hexdigest() == paragraph["SHA256"]
                    return data
    pytest.fail(f"the archive serves no {package.name} {package.version}", pytrace=False)


def make(release_ahead: "Future[Path]", project: Project, work: Path,
         servers: Servers) -> TwoAtOnce:
    """Once the release is made, a copy of the environment that it used,
    with a file of its root and a cached package changed from outside, and
    what a run killed outright leaves (a half-made root with a directory
    that even its owner cannot write): of two commands started together,
    one names them and makes the root again, the other waits and then uses
    it. At a lower priority than the rebuild, which the run waits for
    longest."""
    release_ahead.result()
    place = make_place(project, work, servers)
    place.environments.mkdir(exist_ok=True)
    run(["cp", "-a", str(project.environments / place.suite), str(place.root)])
    with (place.root / "usr/include/stdio.h").open("a") as header:
        header.write("#define FRIDAY13_CHANGED 1\n")
    make = [package for package in project.packages(place.suite, place.environments)
            if package.part == project.host and package.name == f"make:{project.host}"][0]
    deb = place.debs / place.suite / cached_name(make)
    archive_s = archive_deb(project, place.root, make)
    # A copy of its own, not a link to the machine's cache.
    deb.unlink(missing_ok=True)
    changed = bytearray(archive_s)
    changed[1000] ^= 1
    deb.write_bytes(bytes(changed))
    left = place.environments / f".{place.suite}.new"
    (left / "usr/share").mkdir(parents=True)
    os.chmod(left / "usr", 0o555)
    commands = [spawn([*BEHIND, *SHIP, "run", target, "cmake", "--version"],
                      env=place.env()) for target in place.targets]
    outputs = [finish(command) for command in commands]
    logs = "\n".join(outputs)
    assert [command.returncode for command in commands] == [0, 0], logs
    return TwoAtOnce(place, logs, deb, archive_s)

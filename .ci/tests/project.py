"""What the project knows, from the machinery's own modules, and where the
checks find the source, the machinery and the release."""

from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Set

from ship import config
from ship.environments import archive
from ship.environments.root import Package, host_arch, packages_in
from ship.release import record
from ship.run import output
from ship.tables import Downloads, Tables, load, version

SOURCE = Path(__file__).resolve().parents[2]
SHIP = ["/usr/bin/python3", "-m", "ship"]
RELEASE = SOURCE / "build/release"
INPUTS = SOURCE / "build/release-inputs"


@dataclass(frozen=True)
class Project:
    """What the project knows, from the machinery's own modules."""
    tables: Tables
    version: str
    host: str
    downloads: Downloads
    environments: Path
    archive: archive.Archive

    def files(self, what: str, **names: str) -> List[str]:
        return list(self.downloads.files(what, self.version, **names))

    def one(self, what: str) -> str:
        return self.downloads.one(what, self.version)

    def deb(self, arch: str) -> str:
        return self.files(f"linux-{arch}")[0]

    def tarball(self, arch: str) -> str:
        return self.files(f"linux-{arch}")[1]

    def rpm(self, arch: str, version: Optional[str] = None) -> str:
        """The rpm of arch (Debian's name), of this version or another."""
        return self.downloads.files("rpm", version or self.version,
                                    arch=self.tables.architecture(arch).rpm)[0]

    def packages(self, suite: str, environments: Optional[Path] = None) -> List[Package]:
        root = (environments or self.environments) / suite
        return packages_in(root)

    def made_with(self, release: Path) -> Dict[str, List[Package]]:
        """Each environment's packages as the release saw them: its build
        record's, which test_release.py holds to the packages that it kept.
        A root that a later command makes again, once Debian's archive has
        moved on, changes none of them."""
        return record.read(release / self.one("buildinfo")).environments

    def package(self, release: Path, suite: str, part: str, name: str) -> str:
        """The version of a package of a part of an environment, as the
        release saw it."""
        found = [package.version for package in self.made_with(release)[suite]
                 if package.part == part and package.name == name]
        assert len(found) == 1, f"{name} of {part} in {suite}: {found}"
        return found[0]

    def multiarch(self, arch: str) -> str:
        return output(["dpkg-architecture", f"-a{arch}", "-qDEB_HOST_MULTIARCH"],
                      what="CI").split()[-1]


def loaded() -> Project:
    tables = load()
    return Project(tables, version(), host_arch(), tables.downloads, config.load().environments,
                   archive.find())


def kept(inputs: Path = INPUTS) -> Set[str]:
    """NAME:ARCH VERSION of each package among a release's kept inputs, as
    its .deb's own control file says."""
    def fields(deb: Path) -> str:
        return output(["dpkg-deb", "--show", "--showformat=${Package}:${Architecture} ${Version}",
                       str(deb)], what="CI")
    with ThreadPoolExecutor(max_workers=8) as pool:
        return set(pool.map(fields, sorted(inputs.rglob("*.deb"))))

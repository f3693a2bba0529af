"""What a build environment's root keeps of itself: the list of every package
of the root, of its sysroots and of the C library's sources
(/etc/friday13/packages, "PART NAME:ARCH VERSION SOURCE" a line, PART being
the root's architecture, a sysroot's, or "sources"), and what it read of
its Debian release (/etc/friday13/environment). Read by the steps that run
in a root; on the build machine, by the record."""

from dataclasses import dataclass, field
from pathlib import Path
from typing import List

from ship.log import die
from ship.run import output

PACKAGES = Path("/etc/friday13/packages")
ENVIRONMENT = Path("/etc/friday13/environment")
# What a sysroot holds: the C library with its headers, the C++ runtime
# that the tests need under qemu, and GoogleTest as Debian built it for the
# architecture, which the tests link rather than build it again.
SYSROOT_PACKAGES = ("libc6", "libc6-dev", "linux-libc-dev", "libgcc-s1", "libstdc++6",
                    "libgtest-dev")


def host_arch() -> str:
    """This machine's Debian architecture, as the tables name it."""
    return output(["dpkg", "--print-architecture"], what="environment").strip()


@dataclass(frozen=True)
class Package:
    """A line of an environment's list of packages: the part it belongs to,
    NAME:ARCH, its version and, where the list gives it, its source
    package (which a build record leaves out)."""
    part: str
    name: str
    version: str
    source: str = field(default="", compare=False)

    def line(self) -> str:
        return f"{self.part} {self.name} {self.version}"

    def listed(self) -> str:
        """Its line of an environment's list, with its source package."""
        return f"{self.line()} {self.source}"


def read_packages(path: Path) -> List[Package]:
    """An environment's list of packages ("PART NAME:ARCH VERSION SOURCE" a
    line), or a pinned one (the same less SOURCE)."""
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        die(f"{path}: cannot be read: {error.strerror}")
    packages = []
    for number, line in enumerate(lines, 1):
        words = line.split()
        if len(words) not in (3, 4):
            die(f"{path}:{number}: not a package line (PART NAME:ARCH VERSION [SOURCE]): {line}")
        packages.append(Package(*words))
    return packages


def packages_file(root: Path) -> Path:
    """Where the environment whose root is root lists its packages."""
    return root / PACKAGES.relative_to("/")


def packages_in(root: Path) -> List[Package]:
    """The list of packages of the environment whose root is root."""
    return read_packages(packages_file(root))


def deb_name(name: str, version: str, arch: str) -> str:
    """The name of a package's file as apt downloads it:
    NAME_VERSION_ARCH.deb, an epoch's colon %3a."""
    return f"{name}_{version.replace(':', '%3a')}_{arch}.deb"

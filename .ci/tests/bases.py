"""The bases of the clean systems and of piuparts, kept across runs: a
minimal system of a Debian release for an architecture, as mmdebstrap makes
it from Debian's archive (apt's package lists kept), used only while it is
what mmdebstrap would make now: every file of its packages as they made it
(dpkg --verify) and every package at the version that the archive serves
(apt's candidate, as the machinery finds it for an environment). Each
run's checks take a copy of it; the base itself no check ever enters."""

import shutil
import subprocess
import urllib.request
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional, Tuple

from processes import ALONE, environ, finish, spawn
from project import SHIP
from ship.environments import updates
from ship.environments.archive import Archive
from ship.environments.verify import dpkg_verify


@dataclass(frozen=True)
class Kind:
    """What a base is made of: mmdebstrap's variant, the packages it
    includes beside it, and what its hook (clean_system_hook.py) is told to
    do, by FRIDAY13_CI_HOOK."""
    variant: str
    include: List[str]
    hook: str

    def options(self) -> List[str]:
        return [f"--variant={self.variant}", *(f"--include={name}" for name in self.include)]


# A clean system's: apt, and man-db, whose index is turned off (it is
# rebuilt on every install and purge, which under qemu takes longer than the
# rest; man finds a page without it).
CLEAN_SYSTEM = Kind("apt", ["man-db"], "clean-system")
# piuparts': what it would make itself.
PIUPARTS = Kind("minbase", [], "piuparts")
# The rpm systems': Debian's own rpm, dnf and zypper, each of which installs
# into an empty root; createrepo_c and gpg for the repositories that they
# must refuse.
RPM_SYSTEM = Kind("apt", ["rpm", "dnf", "zypper", "createrepo-c", "gpg", "curl"], "rpm-system")
# The pacman systems': Debian's own pacman and makepkg (pacman 7 in Debian
# 13, as Arch's), pacman installing into an empty root; repo-add and gpg for
# the repositories that it must refuse.
PACMAN_SYSTEM = Kind("apt", ["pacman-package-manager", "makepkg", "libarchive-tools", "zstd",
                             "gpg", "gpg-agent", "curl"], "pacman-system")


def suites(archive: Archive, suite: str) -> List[str]:
    """The addresses of a Debian release's main, updates and security
    suites."""
    return [f"{archive.mirror}/dists/{suite}", f"{archive.mirror}/dists/{suite}-updates",
            f"{archive.security}/dists/{suite}-security"]


def indices(archive: Archive, suite: str, arch: str) -> str:
    """The SHA-256 of each suite's index of arch's packages, as its Release
    gives it: the same as a base's, the archive serves the same versions."""
    from debian.deb822 import Release

    sums = []
    for address in suites(archive, suite):
        with urllib.request.urlopen(f"{address}/InRelease") as answer:
            release = Release(answer.read().decode())
        sums += [entry["sha256"] for entry in release["SHA256"]
                 if entry["name"] == f"main/binary-{arch}/Packages.xz"]
    return " ".join(sums)


def newer(root: Path, archive: Archive, suite: str, arch: str) -> str:
    """What of the base's packages the archive now serves another version
    of, as the machinery checks an environment's (ship/environments/updates.py, apt's
    candidates), from outside the base: a line each, or "". apt's lists for
    it are kept beside it."""
    check = root.with_name(f"{root.name}.check")
    check.mkdir(exist_ok=True)
    (check / "sources.list").write_text("".join(f"{line}\n" for line in archive.sources(suite)))
    asked = spawn([*SHIP, "updates", "--check", str(check), "--system", str(root), "--arch", arch],
                  stdin=subprocess.DEVNULL)
    said = finish(asked)
    if asked.returncode != 0:
        raise RuntimeError(f"Debian {suite} {arch}: whether the base is current is not known:\n"
                           f"{said}")
    return (check / updates.ANSWER).read_text().strip()


def lists_current(root: Path, now: str, arch: str) -> bool:
    """Whether the package lists that apt keeps in root are of the indices
    now (as indices() gives them), by the InRelease files among them: then a
    system copied from it needs no apt update (under qemu the longest of its
    steps)."""
    from debian.deb822 import Release

    kept = []
    for path in (root / "var/lib/apt/lists").glob("*_InRelease"):
        release = Release(path.read_text())
        kept += [entry["sha256"] for entry in release["SHA256"]
                 if entry["name"] == f"main/binary-{arch}/Packages.xz"]
    return sorted(kept) == sorted(now.split())


def installed(root: Path) -> List[str]:
    """The packages that dpkg has installed in root."""
    from debian.deb822 import Deb822

    with (root / "var/lib/dpkg/status").open() as status:
        return [paragraph["Package"] for paragraph in Deb822.iter_paragraphs(status)
                if paragraph.get("Status", "").endswith(" installed")]


def unusable(root: Path, kind: Kind, now: str, archive: Archive, suite: str,
             arch: str) -> Optional[str]:
    """None when the base of kind in root may be used as it is; else why
    not. The indices it was last checked against are kept beside it, so
    that it is checked again only once they change from those now."""
    if not (root / "var/lib/dpkg/status").exists():
        return "it is not there"
    missing = sorted(set(kind.include) - set(installed(root)))
    if missing:
        return f"it lacks {', '.join(missing)}"
    if not list((root / "var/lib/apt/lists").glob("*_InRelease")):
        return "it keeps no package lists"
    differ = dpkg_verify(root)
    if differ:
        return f"these files differ from its packages': {', '.join(differ)}"
    checked = root.with_name(f"{root.name}.indices")
    if checked.exists() and checked.read_text() == now:
        return None
    old = newer(root, archive, suite, arch)
    if old:
        return f"the archive now serves other versions:\n{old}"
    checked.write_text(now)
    return None


def use(base: Path, kind: Kind, archive: Archive, suite: str, arch: str,
        hook: Path) -> Tuple[str, bool]:
    """Makes the base of kind of suite for arch in base unless it may be used
    as it is: made under a temporary name, which takes its own only once
    complete. What was done, with mmdebstrap's output, and whether its
    package lists are current; a failure raises."""
    now = indices(archive, suite, arch)
    reason = unusable(base, kind, now, archive, suite, arch)
    if reason is None:
        return f"Debian {suite} {arch}: the base {base} reused\n", lists_current(base, now, arch)
    new = base.with_name(f"{base.name}.new")
    remove(new)
    base.parent.mkdir(parents=True, exist_ok=True)
    made = spawn([*ALONE, "mmdebstrap", *kind.options(), f"--architectures={arch}",
                  "--skip=cleanup/apt/lists", f"--customize-hook={hook}", suite, str(new),
                  *archive.sources(suite)], env=environ(FRIDAY13_CI_HOOK=kind.hook),
                 stdin=subprocess.DEVNULL)
    said = finish(made)
    if made.returncode != 0:
        remove(new)
        raise RuntimeError(f"Debian {suite} {arch}: the base could not be made:\n{said}")
    remove(base)
    new.rename(base)
    now = indices(archive, suite, arch)
    base.with_name(f"{base.name}.indices").write_text(now)
    return (f"Debian {suite} {arch}: the base made in {base}, since {reason}\n{said}",
            lists_current(base, now, arch))


def copy(base: Path, root: Path) -> None:
    """A system of its own for a run's checks: a copy of the base, with every
    owner, mode and link."""
    subprocess.run(["cp", "-a", "--reflink=auto", str(base), str(root)], check=True)


def remove(root: Path) -> None:
    shutil.rmtree(root, ignore_errors=True)

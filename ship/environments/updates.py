"""Run inside a build environment's root, which is read-only, with the
check's own /tmp: its sources.list, and apt's lists and cache there. Writes
/tmp/updates, a line "NAME: VERSION, now CANDIDATE" for each package of the
root or of a sysroot of which the archive now serves another version (apt's
candidate), and nothing when it serves exactly the root's. Fails, with apt's
lines (also in /tmp/update.log), when the archive cannot be read: that is
no answer. CI asks the same
of a clean system's base from outside it (--system ROOT --arch ARCH
--check DIR): its installed packages by dpkg's status there, its one
architecture and its own keys, the check's files in DIR."""

import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

import apt_pkg

from ship import run
from ship.log import die
from ship.environments.root import PACKAGES, Package, host_arch, read_packages

CHECK = Path("/tmp")
# The answer's file in the check's directory, and where apt's words go
# beside it when it failed.
ANSWER, UPDATE_LOG = "updates", "update.log"


@dataclass(frozen=True)
class System:
    """A Debian system seen from outside: its root and its architecture."""
    root: Path
    arch: str

    def packages(self) -> List[Package]:
        listing = run.output(["dpkg-query", f"--admindir={self.root}/var/lib/dpkg", "--show",
                              "--showformat=${Package}:${Architecture} ${Version} "
                              "${db:Status-Status}\n"], what="environment")
        return [Package(self.arch, name, version) for name, version, status
                in (line.split(" ") for line in listing.splitlines()) if status == "installed"]


def options(check: Path, system: Optional[System]) -> Dict[str, str]:
    """apt's settings for the check's directory: its sources.list, its lists
    and cache; for a system seen from outside, its one architecture, its
    keys, its dpkg status and no sources but the check's."""
    found = {"Dir::Etc::SourceList": f"{check}/sources.list",
             "Dir::State::Lists": f"{check}/lists", "Dir::Cache": f"{check}/cache",
             "Acquire::Languages": "none"}
    if system:
        found |= {"APT::Architecture": system.arch, "APT::Architectures": system.arch,
                  "Dir::Etc::SourceParts": f"{check}/sources.list.d",
                  "Dir::Etc::TrustedParts": f"{system.root}/etc/apt/trusted.gpg.d",
                  "Dir::State::status": f"{system.root}/var/lib/dpkg/status"}
    return found


def newer(packages: List[Package], host: str,
          candidate: Callable[[str, str], Optional[str]]) -> List[str]:
    """The lines for the packages (less the sources) whose candidate is not
    their version."""
    lines = []
    for package in packages:
        if package.part == "sources":
            continue
        name, _, arch = package.name.partition(":")
        # apt names a package of the root's own architecture, or of all, by
        # its name alone.
        shown = name if arch in (host, "all") else package.name
        found = candidate(name, host if arch == "all" else arch)
        if found != package.version:
            lines.append(f"{shown}: {package.version}, now {found or '(none)'}")
    return list(dict.fromkeys(lines))


def update(settings: Dict[str, str]) -> run.Done:
    """apt-get update with settings (its lists and cache made first), its
    words in the answer's stdout."""
    for directory in (f"{settings['Dir::State::Lists']}/partial",
                      f"{settings['Dir::Cache']}/archives/partial"):
        Path(directory).mkdir(parents=True, exist_ok=True)
    flags = [flag for item in settings.items() for flag in ("-o", "=".join(item))]
    return run.result(["apt-get", *flags, "update", "-q", "--error-on=any"],
                      what="environment", merged=True)


def opened(settings: Dict[str, str]) -> Tuple[apt_pkg.Cache, apt_pkg.DepCache]:
    """apt's cache of the lists that update() fetched with settings. apt's
    settings are the process's own."""
    apt_pkg.init_config()
    for name, value in settings.items():
        apt_pkg.config.set(name, value)
    apt_pkg.init_system()
    cache = apt_pkg.Cache(None)
    return cache, apt_pkg.DepCache(cache)


class Candidates:
    """apt's candidate version of a package, from the lists of the check."""

    def __init__(self, settings: Dict[str, str]) -> None:
        self.cache, self.depcache = opened(settings)

    def __call__(self, name: str, arch: str) -> Optional[str]:
        try:
            version = self.depcache.get_candidate_ver(self.cache[name, arch])
        except KeyError:
            return None
        return None if version is None else str(version.ver_str)


def main(check: Path = CHECK, system: Optional[System] = None) -> None:
    settings = options(check, system)
    (check / "sources.list.d").mkdir(parents=True, exist_ok=True)
    # apt's words are shown whole, and only when it failed.
    updated = update(settings)
    if updated.status != 0:
        print(updated.stdout, end="", file=sys.stderr)
        (check / UPDATE_LOG).write_text(updated.stdout, encoding="utf-8")
        die(f"environment: apt-get update failed (status {updated.status})")
    packages = system.packages() if system else read_packages(PACKAGES)
    answer: Tuple[str, ...] = tuple(newer(packages, system.arch if system else host_arch(),
                                          Candidates(settings)))
    (check / ANSWER).write_text("".join(line + "\n" for line in answer))

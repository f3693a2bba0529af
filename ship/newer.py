"""Run inside a build environment's root, which is read-only, with the
check's own /tmp: its sources.list, and apt's lists and cache there. Writes
/tmp/newer, a line "NAME: VERSION, now CANDIDATE" for each package of the
root or of a sysroot of which the archive now serves another version (apt's
candidate), and nothing when it serves exactly the root's. Fails, with apt's
lines, when the archive cannot be read: that is no answer."""

import sys
from pathlib import Path
from typing import Callable, List, Optional, Tuple

import apt_pkg

from ship import run
from ship.log import die
from ship.root import PACKAGES, Package, host_arch, read_packages

OPTIONS = {"Dir::Etc::SourceList": "/tmp/sources.list", "Dir::State::Lists": "/tmp/lists",
           "Dir::Cache": "/tmp/cache", "Acquire::Languages": "none"}
ANSWER = Path("/tmp/newer")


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


class Candidates:
    """apt's candidate version of a package, from the lists of the check."""

    def __init__(self) -> None:
        apt_pkg.init_config()
        for name, value in OPTIONS.items():
            apt_pkg.config.set(name, value)
        apt_pkg.init_system()
        self.cache = apt_pkg.Cache(None)
        self.depcache = apt_pkg.DepCache(self.cache)

    def __call__(self, name: str, arch: str) -> Optional[str]:
        try:
            version = self.depcache.get_candidate_ver(self.cache[name, arch])
        except KeyError:
            return None
        return None if version is None else str(version.ver_str)


def main() -> None:
    options: List[str] = []
    for item in OPTIONS.items():
        options += ["-o", "=".join(item)]
    # apt's words are shown whole, and only when it failed.
    update = run.result(["apt-get", *options, "update", "-q", "--error-on=any"],
                        what="environment", merged=True)
    if update.status != 0:
        print(update.stdout, end="", file=sys.stderr)
        die(f"environment: apt-get update failed (status {update.status})")
    answer: Tuple[str, ...] = tuple(newer(read_packages(PACKAGES), host_arch(), Candidates()))
    ANSWER.write_text("".join(line + "\n" for line in answer))

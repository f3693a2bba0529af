"""What a making of an environment will download and how much room its
root takes, by apt's own figures, said before mmdebstrap starts: the
archive's lists fetched into the making's own directory, the packages
that mmdebstrap installs (the essential ones, apt and those asked for,
with their dependencies but not their recommends) marked as apt marks
them, and the package cache looked into for those it already holds; and
whether the file systems that it writes have the room for it."""

import os
import shutil
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import apt_pkg

from ship.environments import updates
from ship.environments.root import deb_name

# apt's settings are the process's: one making at a time reads them.
APT = threading.Lock()


@dataclass(frozen=True)
class Room:
    """A making's packages: how many, how many of them the cache holds, the
    bytes still to download and the bytes they take installed."""
    packages: int
    cached: int
    download: int
    installed: int

    def line(self, name: str, cache: Path, where: Path, scratch: Path) -> str:
        return (f"environment {name}: mmdebstrap installs {self.packages} packages, of which "
                f"{self.cached} are in the package cache ({cache}): {self.download / 1e6:.0f} MB "
                f"to download, and the root takes {self.installed / 1e9:.1f} GB in {where}, and "
                f"as much in {scratch} while it is made, by apt's figures; its sysroots come "
                f"after")


def options(directory: Path, host: str) -> Dict[str, str]:
    """apt's settings for a system that has nothing yet: the lists and
    status in directory, the host architecture alone, none of this
    machine's own sources or preferences."""
    return {"Dir::Etc::SourceList": f"{directory}/sources.list",
            "Dir::Etc::SourceParts": f"{directory}/none",
            "Dir::Etc::Preferences": f"{directory}/none/preferences",
            "Dir::Etc::PreferencesParts": f"{directory}/none",
            "Dir::State::Lists": f"{directory}/lists", "Dir::Cache": f"{directory}/cache",
            "Dir::State::status": f"{directory}/status", "Acquire::Languages": "none",
            "APT::Architecture": host, "APT::Architectures": host,
            "APT::Install-Recommends": "false"}


def count(apt_cache: apt_pkg.Cache, depcache: apt_pkg.DepCache, include: List[str], host: str,
          cache: Path) -> Room:
    """The figures of apt's lists, as options() set them."""
    wanted = [package for package in apt_cache.packages
              if package.essential and package.architecture == host]
    wanted += [apt_cache[name] for name in ["apt", *include] if name in apt_cache]
    for package in wanted:
        depcache.mark_install(package)
    marked = [package for package in apt_cache.packages if depcache.marked_install(package)]
    versions = [version for version in map(depcache.get_candidate_ver, marked) if version]
    missing = [version for version in versions
               if not (cache / deb_name(version.parent_pkg.name, version.ver_str,
                                        version.arch)).is_file()]
    return Room(len(marked), len(versions) - len(missing),
                sum(version.size for version in missing), depcache.usr_size)


def measure(sources: List[str], include: List[str], host: str, directory: Path,
            cache: Path) -> Optional[Room]:
    """The figures, or None when apt cannot read the archive: mmdebstrap then
    says why."""
    settings = options(directory, host)
    (directory / "none").mkdir(parents=True, exist_ok=True)
    (directory / "status").touch()
    (directory / "sources.list").write_text("".join(line + "\n" for line in sources),
                                            encoding="utf-8")
    if updates.update(settings).status != 0:
        return None
    with APT:
        return count(*updates.opened(settings), include, host, cache)


def existing(path: Path) -> Path:
    """path, or the nearest directory above it that exists."""
    while not path.exists() and path != path.parent:
        path = path.parent
    return path


def short(places: List[Tuple[Path, int]]) -> List[str]:
    """Of the directories that a making writes, each with the bytes that it
    puts there, those whose file system has less room free than all that it
    puts on that file system, said as "DIRECTORY: N GB free, and M GB
    needed there"."""
    devices: Dict[int, List[Tuple[Path, int]]] = {}
    for path, size in places:
        devices.setdefault(os.stat(existing(path)).st_dev, []).append((path, size))
    found = []
    for entries in devices.values():
        needed = sum(size for _, size in entries)
        free = shutil.disk_usage(existing(entries[0][0])).free
        if needed > free:
            found.append(f"{' and '.join(str(path) for path, _ in entries)}: "
                         f"{free / 1e9:.1f} GB free, and {needed / 1e9:.1f} GB needed there")
    return found

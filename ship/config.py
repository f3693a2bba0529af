"""What the commands that make and enter the build environments share: the
source they run from, this user, and where the environments and the package
cache they were made of live (FRIDAY13_ENVIRONMENTS, FRIDAY13_DEBS), and
whether to ask the archive at all (FRIDAY13_OFFLINE). Each setting is
checked as it is read, before anything is made or asked."""

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Optional

from ship import settings
from ship.log import die, say

SOURCE = Path(__file__).resolve().parent.parent


@dataclass(frozen=True)
class Config:
    source: Path
    uid: int
    environments: Path
    debs: Path
    offline: bool

    @property
    def build(self) -> Path:
        return self.source / "build"

    def root(self, suite: str) -> Path:
        """The directory of a Debian release's environment."""
        return self.environments / suite


def directory(setting: str, value: str, current: Path, home: str) -> Path:
    """The directory that a setting names: ~ expanded, a relative one taken
    from the current directory, and said so."""
    path = Path(home + value[1:] if value == "~" or value.startswith("~/") else value)
    if not path.is_absolute():
        path = current / path
        say(f"{setting}={value} is relative: taken as {path}")
    return path


def outside(setting: str, path: Path, source: Path) -> Path:
    """path, unless it is inside the source, which a command in an
    environment may write (it is /src there)."""
    resolved = path.resolve()
    if resolved == source or source in resolved.parents:
        die(f"{setting} makes {path} the place of the build environments or their package "
            f"cache, and it is inside the source ({source}), which a command in an environment "
            "may write; nothing was done.", hint=f"Set {setting} to a directory outside "
            f"{source}.")
    return path


def offline(environ: Mapping[str, str]) -> bool:
    return settings.value(environ, "FRIDAY13_OFFLINE") == "1"


def load(environ: Mapping[str, str] = os.environ, uid: Optional[int] = None,
         source: Path = SOURCE) -> Config:
    """Root's environments are the machine's; an ordinary user's are that
    user's own, in the user's cache directory (XDG_CACHE_HOME, by default
    ~/.cache). A setting set empty is taken as unset."""
    uid = os.getuid() if uid is None else uid
    current, source, home = Path.cwd(), source.resolve(), environ.get("HOME", "/")
    given = {name: value for name, value in (
        ("FRIDAY13_ENVIRONMENTS", settings.value(environ, "FRIDAY13_ENVIRONMENTS")),
        ("FRIDAY13_DEBS", settings.value(environ, "FRIDAY13_DEBS")),
        ("XDG_CACHE_HOME", environ.get("XDG_CACHE_HOME", ""))) if value}
    if "FRIDAY13_ENVIRONMENTS" in given:
        named = "FRIDAY13_ENVIRONMENTS"
        environments = directory(named, given[named], current, home)
    elif uid == 0:
        named, environments = "FRIDAY13_ENVIRONMENTS (unset: /var/cache/friday13)", Path(
            "/var/cache/friday13")
    elif "XDG_CACHE_HOME" in given:
        named = "XDG_CACHE_HOME"
        environments = directory(named, given[named], current, home) / "friday13"
    else:
        named = "HOME"
        environments = directory(named, home, current, home) / ".cache/friday13"
    debs_named = "FRIDAY13_DEBS" if "FRIDAY13_DEBS" in given else named
    debs = (directory("FRIDAY13_DEBS", given["FRIDAY13_DEBS"], current, home)
            if "FRIDAY13_DEBS" in given else environments / "debs")
    return Config(source=source, uid=uid, environments=outside(named, environments, source),
                  debs=outside(debs_named, debs, source), offline=offline(environ))

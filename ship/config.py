"""What the commands that make and enter the build environments share: the
source they run from, this user, and where the environments and the package
cache they were made of live (FRIDAY13_ENVIRONMENTS, FRIDAY13_DEBS), and
whether to ask the archive at all (FRIDAY13_OFFLINE)."""

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Optional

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


def load(environ: Mapping[str, str] = os.environ, uid: Optional[int] = None) -> Config:
    """Root's environments are the machine's; an ordinary user's are that
    user's own, in the user's cache directory (XDG_CACHE_HOME, by default
    ~/.cache)."""
    uid = os.getuid() if uid is None else uid
    if "FRIDAY13_ENVIRONMENTS" in environ:
        environments = Path(environ["FRIDAY13_ENVIRONMENTS"])
    elif uid == 0:
        environments = Path("/var/cache/friday13")
    elif "XDG_CACHE_HOME" in environ:
        environments = Path(environ["XDG_CACHE_HOME"]) / "friday13"
    else:
        environments = Path(environ.get("HOME", "/")) / ".cache/friday13"
    debs = Path(environ["FRIDAY13_DEBS"]) if "FRIDAY13_DEBS" in environ else environments / "debs"
    return Config(source=SOURCE, uid=uid, environments=environments.absolute(),
                  debs=debs.absolute(), offline=environ.get("FRIDAY13_OFFLINE") == "1")

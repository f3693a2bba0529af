"""The package formats, each a module that declares itself (its FORMAT): the
steps it adds to a release's plan, each with its environment, command or
action, the steps it starts after and the files it writes (named by the
rows of cmake/downloads.txt), their kinds and where they are listed; its
parts of the page; how its binary downloads are read. The plan, its checks
and CI's expected files loop over them; what their steps run (scripts,
actions) is in the same module or beside it."""

from pathlib import Path
from typing import Optional, Tuple

from ship.formats import apt
from ship.formats import dsc
from ship.formats import libc
from ship.formats import msi
from ship.formats import npm
from ship.formats import oci
from ship.formats import pacman
from ship.formats import rpm
from ship.formats import scoop
from ship.formats import source
from ship.formats import targets
from ship.formats import wasm
from ship.formats import windows
from ship.formats import winget
from ship.words.plan import Artifact, Format, Needs

# In the order of their steps in the plan, where what they read allows.
FORMATS: Tuple[Format, ...] = (
    source.FORMAT,
    targets.FORMAT,
    dsc.FORMAT,
    windows.FORMAT,
    msi.FORMAT,
    winget.FORMAT,
    scoop.FORMAT,
    wasm.FORMAT,
    npm.FORMAT,
    libc.FORMAT,
    rpm.FORMAT,
    oci.FORMAT,
    pacman.FORMAT,
    apt.FORMAT,
)
# The parts of the download page in their order, by their anchors: the
# formats' and the page's own (verify, more; the rows of "more" that a part
# adds, in their order, more-NAME).
PARTS: Tuple[str, ...] = (
    "apt",
    "deb",
    "dsc",
    "rpm",
    "pacman",
    "linux",
    "raspberry-pi",
    "winget",
    "scoop",
    "msi",
    "windows",
    "containers",
    "wasm",
    "npm",
    "verify",
    "more",
    "more-source",
    "more-dsc",
    "more-record",
    "more-libc",
    "more-bills",
)


def notices(download: Artifact, path: Path) -> Optional[str]:
    """The NOTICES.txt inside the binary download at path, as its format
    reads it; None where it declares its dependencies instead."""
    read = next((f.notices[download.kind] for f in FORMATS if download.kind in f.notices), None)
    return read(path) if read else None


def depends(download: Artifact, path: Path) -> Optional[Tuple[str, ...]]:
    """The dependencies that the binary download at path declares, as its
    format reads them; None where it declares none."""
    read = next((f.depends[download.kind] for f in FORMATS if download.kind in f.depends), None)
    return read(path) if read else None


def needs() -> Tuple[Needs, ...]:
    """The Debian packages that the formats' steps need in the build
    environments, which the commands that make them hand on."""
    return tuple(needed for format in FORMATS for needed in format.needs)

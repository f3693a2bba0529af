"""A program's .libraries list, which its notices' step writes from the
linker's map (ship/release/notices.py): a line for each library whose code
is inside it, "NAME:ARCH VERSION SOURCE SPDX"; and friday13's own licence.
The bills of materials and every package's licence read it."""

from dataclasses import dataclass
from pathlib import Path
from typing import List

from ship.log import die

# friday13's own licence, as SPDX names it.
LICENCE = "MIT"


@dataclass(frozen=True)
class Library:
    """A line of a .libraries file: "NAME:ARCH VERSION SOURCE SPDX"."""
    name: str
    arch: str
    version: str
    source: str
    licence: str


def read_libraries(path: Path) -> List[Library]:
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        die(f"sbom: {path} cannot be read: {error.strerror}")
    libraries = []
    for line in lines:
        words = line.split(" ", 3)
        if len(words) != 4 or ":" not in words[0]:
            die(f"sbom: {path}: not a library: {line}")
        name, _, arch = words[0].partition(":")
        libraries.append(Library(name, arch, *words[1:]))
    if not libraries:
        die(f"sbom: {path} names no library")
    return libraries

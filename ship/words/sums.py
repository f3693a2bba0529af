"""SHA256SUMS: the SHA-256 of each file of a release, in sha256sum's format
and in the order given, so that sha256sum -c checks them."""

import hashlib
import os
from pathlib import Path
from typing import List, Tuple

from ship.words import plan
from ship.log import die


def checksum(path: Path) -> Tuple[int, str]:
    """The size and SHA-256 of the file: the one place that reads them."""
    try:
        with path.open("rb") as file:
            return (os.fstat(file.fileno()).st_size,
                    hashlib.file_digest(file, "sha256").hexdigest())
    except OSError as error:
        die(f"release: {path} cannot be read: {error.strerror}")


def write(directory: Path, names: List[str]) -> None:
    lines = []
    for name in names:
        if "\n" in name or "\\" in name:
            die(f"checksums: {name!r}: sha256sum would write the name escaped")
        lines.append(f"{checksum(directory / name)[1]}  {name}\n")
    (directory / "SHA256SUMS").write_text("".join(lines), encoding="utf-8")


def action(path: Path, _: str) -> None:
    """The release's step that writes SHA256SUMS, by the plan at path."""
    write(plan.stage(path), plan.read(path).summed())

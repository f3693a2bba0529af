"""SHA256SUMS: the SHA-256 of each file of a release, in sha256sum's format
and in the order given, so that sha256sum -c checks them."""

import hashlib
from pathlib import Path
from typing import List, Tuple

from ship.log import die


def checksum(path: Path) -> Tuple[int, str]:
    """The size and SHA-256 of the file."""
    with path.open("rb") as file:
        return path.stat().st_size, hashlib.file_digest(file, "sha256").hexdigest()


def write(directory: Path, names: List[str]) -> None:
    lines = []
    for name in names:
        if "\n" in name or "\\" in name:
            die(f"checksums: {name!r}: sha256sum would write the name escaped")
        try:
            with (directory / name).open("rb") as file:
                digest = hashlib.file_digest(file, "sha256").hexdigest()
        except OSError as error:
            die(f"checksums: {directory / name} cannot be read: {error.strerror}")
        lines.append(f"{digest}  {name}\n")
    (directory / "SHA256SUMS").write_text("".join(lines), encoding="utf-8")

"""The check of a build environment's root against its packages: every file
that they installed, by dpkg's own check of their MD5 sums, and every file
unpacked into its sysroots and its C library sources, against the MD5 sums
that each of those packages gives, which the root keeps beside them
(ship/environments/sysroots.py). And nothing else in it: the making lists every path of
the new root once it is complete (FILES), and a path that is not on that
list is one that neither a package nor the making put there."""

import hashlib
import os
from pathlib import Path
from typing import Iterator, List, Tuple

from ship import run
from ship.log import die

# The list of every path of a root as its making left it, a line each.
FILES = Path("etc/friday13/files")


def dpkg_verify(root: Path) -> List[str]:
    """The files of the root's packages that differ, by dpkg --verify, whose
    lines are nine columns of what differs, a conffile's "c" and the path."""
    done = run.result(["dpkg", f"--root={root}", "--verify", "--verify-format", "rpm"],
                      what="environment")
    # Newer versions of dpkg end with status 1 when they report any.
    if done.status not in (0, 1) or (done.status == 1 and not done.stdout):
        die(f"environment: dpkg --verify failed in {root} (status {done.status}):\n"
            f"{done.stderr}")
    return [line[line.index("/"):] for line in done.stdout.splitlines() if "/" in line]


def kept_sums(root: Path) -> Iterator[Tuple[Path, Path]]:
    """Each list of sums that the root keeps, and the directory its paths are
    in."""
    for sums in sorted(root.glob("sysroot/*/DEBIAN/*.md5sums")):
        yield sums, sums.parent.parent
    for sums in sorted(root.glob("glibc-source/*.md5sums")):
        yield sums, sums.with_suffix("")


def md5(path: Path) -> str:
    with path.open("rb") as file:
        return hashlib.file_digest(file, "md5").hexdigest()


def differing(root: Path) -> List[str]:
    """Each file of the root that differs from its package's or is missing,
    by its path in the root; none when all are as their packages made
    them."""
    differ = dpkg_verify(root)
    for sums, directory in kept_sums(root):
        for line in sums.read_text(encoding="utf-8").splitlines():
            if not line.strip():
                continue
            expected, name = line.split("  ", 1)
            path = directory / name
            try:
                same = md5(path) == expected
            except OSError:
                same = False
            if not same:
                differ.append(f"/{path.relative_to(root)}")
    return differ


def paths(root: Path) -> List[str]:
    """Every path in root, of directories, files and links alike, sorted."""
    found = []
    for directory, directories, files in os.walk(root):
        inside = Path(directory).relative_to(root)
        found += [str(inside / name) for name in directories + files]
    return sorted(found)


def list_paths(root: Path) -> None:
    """Lists the paths of the root as it is now, the list itself too."""
    (root / FILES).write_text("".join(f"{path}\n" for path in sorted(
        {*paths(root), str(FILES)})), encoding="utf-8")


def foreign(root: Path) -> List[str]:
    """The paths of the root that its making did not leave there, by their
    path in it; all of them when it kept no list."""
    try:
        listed = set((root / FILES).read_text(encoding="utf-8").splitlines())
    except OSError:
        return [f"/{FILES} (the list of what the making left)"]
    return [f"/{path}" for path in paths(root) if path not in listed]


def size(root: Path) -> int:
    """The bytes of the files in root."""
    return sum((Path(directory) / name).lstat().st_size
               for directory, _, files in os.walk(root) for name in files)

"""What a making will download and the room it takes, from a small archive
of a directory: what mmdebstrap installs is the essential packages, apt and
those asked for with their dependencies, not their recommends; the cache's
packages are not downloaded again."""

import hashlib
import os
import shutil
from pathlib import Path

import pytest

from ship.environments import estimate

# Name, architecture, size, installed size (KiB), fields.
PACKAGES = [
    ("base-files", "amd64", 1000, 10, "Essential: yes\nDepends: libc\n"),
    ("libc", "amd64", 20000, 200, ""),
    ("apt", "amd64", 3000, 30, "Depends: libc\n"),
    ("cmake", "amd64", 400000, 4000, "Depends: cmake-data\nRecommends: huge\n"),
    ("cmake-data", "all", 50000, 500, ""),
    ("huge", "amd64", 9000000, 90000, ""),
    ("unasked", "amd64", 7000000, 70000, ""),
    ("foreign", "arm64", 1, 1, "Essential: yes\n"),
]


def archive(directory: Path) -> str:
    """A flat archive in directory: its Packages and an unsigned Release."""
    directory.mkdir()
    stanzas = "\n".join(
        f"Package: {name}\nVersion: 1.0-1\nArchitecture: {arch}\nMaintainer: m <m@x.invalid>\n"
        f"Filename: {name}_1.0-1_{arch}.deb\nSize: {size}\nInstalled-Size: {installed}\n"
        f"SHA256: {'0' * 64}\nDescription: {name}\n{fields}"
        for name, arch, size, installed, fields in PACKAGES)
    (directory / "Packages").write_text(stanzas)
    digest = hashlib.sha256(stanzas.encode()).hexdigest()
    (directory / "Release").write_text(
        f"Suite: test\nCodename: test\nArchitectures: amd64 arm64\n"
        f"SHA256:\n {digest} {len(stanzas.encode())} Packages\n")
    return f"deb [trusted=yes] file:{directory} ./"


def sandboxed() -> bool:
    """Whether apt, run as root, can change to its own user for downloads:
    not in a user namespace that maps root alone (unshare -r)."""
    mapped = Path("/proc/self/uid_map").read_text().split()
    return os.getuid() != 0 or mapped[1:3] == ["0", "4294967295"]


def test_what_a_making_installs_and_what_it_downloads(tmp_path: Path) -> None:
    if not sandboxed():
        pytest.skip("apt cannot change to its sandbox user in a user namespace that maps root "
                    "alone")
    source = archive(tmp_path / "archive")
    cache = tmp_path / "cache"
    cache.mkdir()
    (cache / "cmake-data_1.0-1_all.deb").write_bytes(b"")
    found = estimate.measure([source], ["cmake", "not-in-the-archive"], "amd64",
                             tmp_path / "apt", cache)
    assert found == estimate.Room(packages=5, cached=1, download=1000 + 20000 + 3000 + 400000,
                                  installed=(10 + 200 + 30 + 4000 + 500) * 1024)


def test_an_archive_that_apt_cannot_read_gives_no_figures(tmp_path: Path) -> None:
    assert estimate.measure([f"deb [trusted=yes] file:{tmp_path}/none ./"], [], "amd64",
                            tmp_path / "apt", tmp_path) is None


def test_a_file_system_without_the_room_is_named_before_anything_is_done(tmp_path: Path) -> None:
    """The root and its copy in the temporary directory, on one file system,
    each of which alone would fit: together they do not."""
    free = shutil.disk_usage(tmp_path).free
    environments, scratch = tmp_path / "not/yet/made", tmp_path / "tmp"
    assert estimate.short([(environments, free // 2 + 1), (scratch, 0)]) == []
    [said] = estimate.short([(environments, free // 2 + 1), (scratch, free // 2 + 1)])
    assert said.startswith(f"{environments} and {scratch}: {free / 1e9:.1f} GB free, and ")
    assert said.endswith(" GB needed there")

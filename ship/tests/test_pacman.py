"""The PKGBUILD as makepkg reads it, the package that this machine's makepkg
makes of it (the same bytes twice, with makepkg's lint and without,
holding what Arch expects where it expects it, stopped by a changed
tarball), makepkg's lint of it, and repo-add's databases re-dated."""

import gzip
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from ship.formats import pacman
from ship.log import Fault

EPOCH = 1798200000
TREE = "friday13-1.2.3-linux-amd64"
LICENCES = ("MIT", "GPL-3.0-or-later WITH GCC-exception-3.1")


# makepkg refuses to run as root: as root, the tests run it as another
# user, in a user namespace of its own.
USER = ("unshare", "--user", "--map-user=1000") if os.geteuid() == 0 else ()


def needs(*tools: str) -> None:
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"{', '.join(missing)} not on this machine (Debian's makepkg, "
                    "libarchive-tools, zstd)")
    if subprocess.run(["unshare", "--user", "true"], check=False).returncode != 0:
        pytest.skip("no user namespace can be made here, which makepkg runs in")


def tarball(directory: Path, mtime: int, program: bytes = b"\x7fELF program") -> Path:
    """A static tarball of amd64 as the build makes it, dated mtime."""
    out = directory / f"{TREE}.tar.gz"
    with tarfile.open(out, "w:gz") as archive:
        for inside, _, mode in pacman.FILES:
            data = program if inside == "bin/friday13" else inside.encode()
            info = tarfile.TarInfo(f"{TREE}/{inside}")
            info.size, info.mode, info.mtime = len(data), mode, mtime
            archive.addfile(info, io.BytesIO(data))
    return out


def pkgbuild(tarball: Path) -> pacman.Pkgbuild:
    sha256 = hashlib.sha256(tarball.read_bytes()).hexdigest()
    return pacman.Pkgbuild("1.2.3", "1", "friday13's report of 2001-2100", "https://example.org",
                           LICENCES, (pacman.Source("x86_64", f"https://example.org/{tarball.name}",
                                                    sha256),
                                      pacman.Source("aarch64", "https://example.org/b.tar.gz",
                                                    "0" * 64)))


def srcinfo(text: str) -> List[Tuple[str, str]]:
    return [(key.strip(), value.strip()) for key, _, value in
            (line.partition("=") for line in text.splitlines() if "=" in line)]


def test_the_pkgbuild_as_makepkg_reads_it(tmp_path: Path) -> None:
    needs("makepkg", "bsdtar")
    made = pkgbuild(tarball(tmp_path, EPOCH))
    (tmp_path / "PKGBUILD").write_text(made.render())
    info = srcinfo(subprocess.run(
        [*USER, "makepkg", "--printsrcinfo"], cwd=tmp_path, env=pacman.makepkg_env(tmp_path, EPOCH),
        check=True, capture_output=True, text=True).stdout)
    assert ("pkgdesc", "friday13's report of 2001-2100") in info
    assert [value for key, value in info if key == "license"] == list(LICENCES)
    assert [value for key, value in info if key == "arch"] == ["x86_64", "aarch64"]
    assert ("source_x86_64", f"https://example.org/{TREE}.tar.gz") in info
    assert ("sha256sums_x86_64", made.sources[0].sha256) in info
    assert ("sha256sums_aarch64", "0" * 64) in info
    assert not [key for key, _ in info if "depends" in key]


def members(package: Path) -> Dict[str, tarfile.TarInfo]:
    data = subprocess.run(["zstd", "-dc", str(package)], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return {member.name: member for member in archive.getmembers()}


def package_info(package: Path) -> List[Tuple[str, str]]:
    data = subprocess.run(["bsdtar", "-xOf", str(package), ".PKGINFO"], check=True,
                          capture_output=True, text=True).stdout
    return srcinfo("\n".join(line for line in data.splitlines() if not line.startswith("#")))


def build(tmp_path: Path, source: Path, name: str, linted: bool = False) -> Path:
    made = pkgbuild(source)
    (tmp_path / "PKGBUILD").write_text(made.render())
    package = pacman.makepkg(tmp_path / "work", tmp_path / "PKGBUILD", source,
                             pacman.Settings("x86_64", "A B <a@b.example>"), EPOCH, USER,
                             linted=linted)
    kept = tmp_path / name
    shutil.copyfile(package, kept)
    return kept


def test_the_same_package_twice_holding_what_arch_expects(tmp_path: Path) -> None:
    needs("makepkg", "bsdtar", "zstd", "fakeroot")
    source = tarball(tmp_path, EPOCH + 3600)
    first = build(tmp_path, source, "first")
    time.sleep(1)
    # Made anew at another time, of a tarball of another time, and without
    # makepkg's lint, as a release makes each package of a PKGBUILD that it
    # linted once.
    again = build(tmp_path, source, "again", linted=True)
    assert first.read_bytes() == again.read_bytes()
    found = members(first)
    assert {name for name, member in found.items() if member.isfile()} == {
        ".BUILDINFO", ".MTREE", ".PKGINFO", *(path for _, path, _ in pacman.FILES)}
    for _, path, mode in pacman.FILES:
        assert (found[path].mode, found[path].uid, found[path].gid) == (mode, 0, 0), path
    assert {member.mtime for member in found.values()} == {EPOCH}
    info = package_info(first)
    assert [value for key, value in info if key == "license"] == list(LICENCES)
    assert ("pkgver", "1.2.3-1") in info and ("arch", "x86_64") in info
    assert ("builddate", str(EPOCH)) in info and ("packager", "A B <a@b.example>") in info
    assert not [key for key, _ in info if key.endswith("depend")]


def test_a_tarball_that_is_not_the_one_summed_stops_makepkg(tmp_path: Path) -> None:
    needs("makepkg", "bsdtar")
    source = tarball(tmp_path, EPOCH)
    made = pkgbuild(source)
    (tmp_path / "PKGBUILD").write_text(made.render())
    tarball(tmp_path, EPOCH, b"\x7fELF another program")
    with pytest.raises(Fault, match="makepkg could not make the package of x86_64(.|\n)*FAILED"):
        pacman.makepkg(tmp_path / "work", tmp_path / "PKGBUILD", source,
                       pacman.Settings("x86_64", "A B <a@b.example>"), EPOCH, USER)


def test_a_pkgbuild_that_makepkg_s_lint_refuses_stops(tmp_path: Path) -> None:
    needs("makepkg")
    made = pkgbuild(tarball(tmp_path, EPOCH))
    (tmp_path / "PKGBUILD").write_text(made.render().replace("pkgver=1.2.3", "pkgver=1.2-3"))
    with pytest.raises(Fault, match="makepkg refuses the PKGBUILD (.|\n)*pkgver"):
        pacman.lint(tmp_path / "work", tmp_path / "PKGBUILD",
                    pacman.Settings("x86_64", "A B <a@b.example>"), EPOCH, USER)
    # The PKGBUILD as written passes.
    (tmp_path / "PKGBUILD").write_text(made.render())
    pacman.lint(tmp_path / "work", tmp_path / "PKGBUILD",
                pacman.Settings("x86_64", "A B <a@b.example>"), EPOCH, USER)


def database(mtime: int) -> bytes:
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as archive:
        for name, data in (("friday13-1.2.3-1/", b""), ("friday13-1.2.3-1/desc", b"%NAME%\n")):
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime, info.uid, info.uname = mtime, 1000, "someone"
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), mtime=mtime)


def test_a_database_re_dated_whenever_repo_add_made_it() -> None:
    dated = pacman.dated(database(EPOCH + 60), EPOCH)
    assert dated == pacman.dated(database(EPOCH + 7200), EPOCH)
    with tarfile.open(fileobj=io.BytesIO(dated)) as archive:
        found = archive.getmembers()
        assert [(m.name, m.mtime, m.uid, m.uname) for m in found] == [
            ("friday13-1.2.3-1", EPOCH, 0, "root"), ("friday13-1.2.3-1/desc", EPOCH, 0, "root")]
        desc = archive.extractfile(found[1])
        assert desc is not None and desc.read() == b"%NAME%\n"


def test_a_package_that_makepkg_would_name_otherwise_is_refused() -> None:
    with pytest.raises(Fault, match="is not named as makepkg names friday13 1.0.0 of x86_64"):
        pacman.release_of("friday13-1.0.0-1-aarch64.pkg.tar.zst", "1.0.0", "x86_64")
    assert pacman.release_of("friday13-1.0.0-2-x86_64.pkg.tar.zst", "1.0.0", "x86_64") == "2"

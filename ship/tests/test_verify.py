import hashlib
import shutil
from pathlib import Path

import pytest

from ship.environments import cache, verify


def md5(text: str) -> str:
    return hashlib.md5(text.encode()).hexdigest()


@pytest.mark.skipif(shutil.which("dpkg") is None, reason="dpkg is missing")
def test_a_changed_or_missing_file_of_the_root_is_named(tmp_path: Path) -> None:
    """A root of one package and one sysroot, and its C library's sources:
    one file of each changed, one missing."""
    dpkg = tmp_path / "var/lib/dpkg"
    (dpkg / "info").mkdir(parents=True)
    (dpkg / "updates").mkdir()
    (dpkg / "status").write_text(
        "Package: make\nStatus: install ok installed\nVersion: 4.4.1-2\nArchitecture: amd64\n"
        "Maintainer: m <m@example.org>\nDescription: d\n")
    (dpkg / "info/make.list").write_text("/usr\n/usr/bin\n/usr/bin/make\n/usr/bin/gmake\n")
    (dpkg / "info/make.md5sums").write_text(
        f"{md5('make')}  usr/bin/make\n{md5('gmake')}  usr/bin/gmake\n")
    (tmp_path / "usr/bin").mkdir(parents=True)
    (tmp_path / "usr/bin/make").write_text("make")
    (tmp_path / "usr/bin/gmake").write_text("changed")
    sysroot = tmp_path / "sysroot/arm64"
    (sysroot / "DEBIAN").mkdir(parents=True)
    (sysroot / "usr/lib").mkdir(parents=True)
    (sysroot / "usr/lib/libc.a").write_text("libc")
    (sysroot / "usr/lib/crt1.o").write_text("changed")
    (sysroot / "DEBIAN/libc6-dev:arm64.md5sums").write_text(
        f"{md5('libc')}  usr/lib/libc.a\n{md5('crt1')}  usr/lib/crt1.o\n\n")
    glibc = tmp_path / "glibc-source/2.41-12"
    glibc.mkdir(parents=True)
    (glibc / "glibc-2.41.tar.xz").write_text("source")
    (tmp_path / "glibc-source/2.41-12.md5sums").write_text(
        f"{md5('source')}  glibc-2.41.tar.xz\n{md5('patches')}  debian/patches/series\n")
    assert verify.differing(tmp_path) == [
        "/usr/bin/gmake", "/sysroot/arm64/usr/lib/crt1.o",
        "/glibc-source/2.41-12/debian/patches/series"]
    (tmp_path / "usr/bin/gmake").write_text("gmake")
    (sysroot / "usr/lib/crt1.o").write_text("crt1")
    (glibc / "debian/patches").mkdir(parents=True)
    (glibc / "debian/patches/series").write_text("patches")
    assert verify.differing(tmp_path) == []


def test_only_the_archive_s_packages_stay_in_the_cache(
        tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    for name in ("make_4.4.1-2_amd64.deb", "gzip_1.13-1_amd64.deb", "old_1%3a1.0_all.deb"):
        (tmp_path / name).write_bytes(name.encode())
    sums = {"make_4.4.1-2_amd64.deb": hashlib.sha256(b"make_4.4.1-2_amd64.deb").hexdigest(),
            "gzip_1.13-1_amd64.deb": hashlib.sha256(b"another").hexdigest()}
    assert cache.keep_the_archive_s(tmp_path, sums, "/cache") == 1
    assert [path.name for path in tmp_path.iterdir()] == ["make_4.4.1-2_amd64.deb"]
    assert capsys.readouterr().err == (
        "friday13: removed /cache/gzip_1.13-1_amd64.deb: not the archive's SHA-256; downloaded "
        "again\n")


def test_a_path_that_the_making_did_not_leave_is_named(tmp_path: Path) -> None:
    (tmp_path / "etc/friday13").mkdir(parents=True)
    (tmp_path / "usr/bin").mkdir(parents=True)
    (tmp_path / "usr/bin/cmake").write_text("cmake")
    (tmp_path / "usr/sbin").symlink_to("bin")
    verify.list_paths(tmp_path)
    assert verify.foreign(tmp_path) == []
    # What a command wrote, were the root ever writable to one; a file
    # changed in place is dpkg's check's.
    (tmp_path / "etc/probe").write_text("probe")
    (tmp_path / "usr/bin/new").mkdir()
    (tmp_path / "usr/bin/cmake").write_text("changed")
    assert verify.foreign(tmp_path) == ["/etc/probe", "/usr/bin/new"]
    (tmp_path / verify.FILES).unlink()
    assert verify.foreign(tmp_path) == ["/etc/friday13/files (the list of what the making left)"]

import re
from pathlib import Path

import pytest

from ship import tables
from ship.log import Fault


def test_the_project_tables_agree() -> None:
    loaded = tables.load()
    names = {arch.name for arch in loaded.architectures}
    # Every architecture has a clean system of its own Debian release.
    for arch in loaded.architectures:
        assert arch.name in loaded.release(arch.suite).clean_systems
    for release in loaded.releases:
        assert set(release.apt_systems) <= set(release.clean_systems) <= names
    assert loaded.release("trixie").title == "Debian 13 (trixie)"


def write_tables(directory: Path, arches: str, releases: str, targets: str,
                 downloads: str = "") -> Path:
    (directory / "linux-architectures.txt").write_text(arches)
    (directory / "debian-releases.txt").write_text(releases)
    (directory / "targets.txt").write_text(targets)
    (directory / "downloads.txt").write_text(downloads or DOWNLOADS)
    return directory


ARCHES = ("# text\n#: name triplet qemu rpm oci pacman suite\n"
          "amd64  x86_64-linux-gnu  qemu-x86_64  x86_64  amd64  x86_64  trixie\n"
          "s390x  s390x-linux-gnu  qemu-s390x  s390x  s390x  -  trixie\n")
RELEASES = "#: name number clean_systems apt_systems\ntrixie 13 amd64,i386 amd64\n"
TARGETS = "#: name suite packages\nwindows trixie a,b\n"
DOWNLOADS = ("#: name files\nlinux f_VERSION_ARCH.deb,f-VERSION-ARCH.tar.gz\n"
             "windows f-VERSION.zip\nglibc glibc-LIBC.tar.xz,glibc-LIBC-debian.tar.xz\n")


def test_rows_by_the_names_of_the_header(tmp_path: Path) -> None:
    loaded = tables.load(write_tables(tmp_path, ARCHES, RELEASES, TARGETS))
    assert loaded.architecture("amd64") == tables.Architecture(
        "amd64", "x86_64-linux-gnu", "qemu-x86_64", "x86_64", "amd64", "x86_64", "trixie")
    # "-": no Arch Linux port runs there.
    assert loaded.architecture("s390x").pacman == ""
    assert [arch.name for arch in loaded.ported()] == ["amd64"]
    assert loaded.releases[0].clean_systems == ("amd64", "i386")
    assert loaded.others[0].packages == ("a", "b")


def test_downloads_named_by_version_architecture_and_c_library(tmp_path: Path) -> None:
    downloads = tables.load(write_tables(tmp_path, ARCHES, RELEASES, TARGETS)).downloads
    assert downloads.files("linux-armhf", "1.2.3") == ("f_1.2.3_armhf.deb", "f-1.2.3-armhf.tar.gz")
    assert downloads.one("windows", "1.2.3") == "f-1.2.3.zip"
    assert downloads.files("glibc", "1.2.3", libc="2.41-12") == (
        "glibc-2.41-12.tar.xz", "glibc-2.41-12-debian.tar.xz")
    # Debian's upstream tarball is named by the version less its revision.
    assert tables.glibc_tarball("2.36-9+deb12u13") == "glibc-2.36.tar.xz"
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", tables.version())


@pytest.mark.parametrize("arches, releases, fault", [
    (ARCHES.replace("#: name", "# name"), RELEASES, 'one "#:" line must name the columns'),
    (ARCHES + "arm64 aarch64-linux-gnu trixie\n", RELEASES, ":5: 3 words, and the table has 7"),
    (ARCHES.replace("trixie", "sid"), RELEASES, "sid is not a Debian release"),
    (ARCHES, RELEASES.replace(" 13 ", " thirteen "), "trixie's number is 'thirteen'"),
])
def test_a_bad_table_is_named(tmp_path: Path, arches: str, releases: str, fault: str) -> None:
    with pytest.raises(Fault, match=fault.replace("(", r"\(")):
        tables.load(write_tables(tmp_path, arches, releases, TARGETS))


def test_a_target_without_downloads_is_named(tmp_path: Path) -> None:
    with pytest.raises(Fault, match="windows is no row of cmake/downloads.txt"):
        tables.load(write_tables(tmp_path, ARCHES, RELEASES, TARGETS,
                                 DOWNLOADS.replace("windows", "macos")))


def test_each_target_is_built_by_its_preset_in_its_release() -> None:
    loaded = tables.load()
    assert loaded.targets()[0] == f"linux-{loaded.architectures[0].name}"
    assert "windows" in loaded.targets()
    assert loaded.target_suite("linux-armel") == loaded.architecture("armel").suite
    assert loaded.target_preset("linux-armel") == ("linux", {
        "FRIDAY13_ARCH": "armel", "FRIDAY13_TRIPLET": "arm-linux-gnueabi",
        "FRIDAY13_QEMU": "qemu-arm"})
    assert loaded.target_preset("windows") == ("windows", {})
    with pytest.raises(Fault, match="'linux-sparc' is not built in an environment; name one "
                                    "of: linux-amd64, "):
        loaded.target_suite("linux-sparc")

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


def write_tables(directory: Path, arches: str, releases: str, targets: str) -> Path:
    (directory / "linux-architectures.txt").write_text(arches)
    (directory / "debian-releases.txt").write_text(releases)
    (directory / "targets.txt").write_text(targets)
    return directory


ARCHES = "# text\n#: name triplet qemu suite\namd64  x86_64-linux-gnu  qemu-x86_64  trixie\n"
RELEASES = "#: name number clean_systems apt_systems\ntrixie 13 amd64,i386 amd64\n"
TARGETS = "#: name suite packages download\nwindows trixie a,b friday13-VERSION-win64.zip\n"


def test_rows_by_the_names_of_the_header(tmp_path: Path) -> None:
    loaded = tables.load(write_tables(tmp_path, ARCHES, RELEASES, TARGETS))
    assert loaded.architecture("amd64") == tables.Architecture(
        "amd64", "x86_64-linux-gnu", "qemu-x86_64", "trixie")
    assert loaded.releases[0].clean_systems == ("amd64", "i386")
    assert loaded.others[0].packages == ("a", "b")


@pytest.mark.parametrize("arches, releases, fault", [
    (ARCHES.replace("#: name", "# name"), RELEASES, 'one "#:" line must name the columns'),
    (ARCHES + "arm64 aarch64-linux-gnu trixie\n", RELEASES, ":4: 3 words, and the table has 4"),
    (ARCHES.replace("trixie", "sid"), RELEASES, "sid is not a Debian release"),
    (ARCHES, RELEASES.replace(" 13 ", " thirteen "), "trixie's number is 'thirteen'"),
])
def test_a_bad_table_is_named(tmp_path: Path, arches: str, releases: str, fault: str) -> None:
    with pytest.raises(Fault, match=fault.replace("(", r"\(")):
        tables.load(write_tables(tmp_path, arches, releases, TARGETS))

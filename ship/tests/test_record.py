import hashlib
from pathlib import Path
from typing import Dict, List

import pytest

from ship.release import record
from ship.log import Fault

PACKAGES = {
    "bookworm": ("amd64 libc6:amd64 2.36-9+deb12u10 glibc\n"
                 "amd64 g++:amd64 4:12.2.0-3 gcc-defaults\n"
                 "amd64 dpkg-dev:all 1.21.22 dpkg\n"
                 "armel libc6-dev:armel 2.36-9+deb12u10 glibc\n"
                 "sources glibc-source:all 2.36-9+deb12u10 glibc\n"),
    "trixie": "amd64 libc6:amd64 2.41-12 glibc\nsources glibc-source:all 2.41-12 glibc\n",
}


@pytest.fixture
def release(tmp_path: Path) -> Dict[str, Path]:
    """A release's files and its environments' lists of packages."""
    (tmp_path / "a.deb").write_bytes(b"deb")
    (tmp_path / "b.tar.gz").write_bytes(b"tarball" * 100)
    lists = {}
    for suite, text in PACKAGES.items():
        lists[suite] = tmp_path / f"{suite}.packages"
        lists[suite].write_text(text)
    return lists


def test_written_and_read_back(tmp_path: Path, release: Dict[str, Path]) -> None:
    made = record.make(tmp_path, ["a.deb", "b.tar.gz"], "1.0.0", "c0ffee", 1798126003, "amd64",
                       release)
    made.addresses = ("https://friday13.example", "https://dl.example/f", "dl.example/f")
    text = made.render()
    assert "\nHomepage: https://friday13.example\nRelease-Url: https://dl.example/f\n" \
        "Registry: dl.example/f\n" in text
    sha = hashlib.sha256(b"tarball" * 100).hexdigest()
    deb = hashlib.sha256(b"deb").hexdigest()
    assert f"Checksums-Sha256:\n {deb} 3 a.deb\n {sha} 700 b.tar.gz\n" in text
    # The root's part first, then the sysroots', then the sources; a
    # package a line, as deb-buildinfo(5) has them.
    assert ("Installed-Build-Depends-bookworm-amd64:\n libc6:amd64 (= 2.36-9+deb12u10),\n"
            " g++:amd64 (= 4:12.2.0-3),\n dpkg-dev:all (= 1.21.22)\n"
            "Installed-Build-Depends-bookworm-armel:\n libc6-dev:armel (= 2.36-9+deb12u10)\n"
            "Installed-Build-Depends-bookworm-sources:\n glibc-source:all (= 2.36-9+deb12u10)\n"
            ) in text
    assert text.endswith('Environment:\n LC_ALL="C"\n SOURCE_DATE_EPOCH="1798126003"\n TZ="UTC"\n')
    assert str(tmp_path) not in text
    path = tmp_path / "friday13.buildinfo"
    path.write_text(text)
    again = record.read(path)
    assert again == made
    assert again.render() == text
    assert record.differences(again, tmp_path, ["a.deb", "b.tar.gz"]) == []
    path.write_text(text.replace("Registry: dl.example/f\n", ""))
    with pytest.raises(Fault, match="names only some of Homepage, Release-Url, Registry"):
        record.read(path)


def test_a_changed_missing_or_unrecorded_artifact_is_named(
        tmp_path: Path, release: Dict[str, Path]) -> None:
    made = record.make(tmp_path, ["a.deb", "b.tar.gz"], "1.0.0", "c0ffee", 1, "amd64", release)
    (tmp_path / "a.deb").write_bytes(b"deX")
    (tmp_path / "b.tar.gz").unlink()
    (tmp_path / "c.zip").write_bytes(b"zip")
    assert record.differences(made, tmp_path, ["a.deb", "c.zip"]) == ["a.deb", "b.tar.gz", "c.zip"]
    # What this build could not make is left out, and only that.
    assert record.differences(made, tmp_path, ["a.deb"], ["b.tar.gz"]) == ["a.deb"]
    (tmp_path / "b.tar.gz").write_bytes(b"changed")
    assert record.differences(made, tmp_path, ["a.deb", "b.tar.gz"], ["b.tar.gz"]) == [
        "a.deb", "b.tar.gz"]


def test_pinned_versions_and_a_changed_version(tmp_path: Path, release: Dict[str, Path]) -> None:
    path = tmp_path / "friday13.buildinfo"
    made = record.make(tmp_path, ["a.deb"], "1.0.0", "c0ffee", 42, "amd64", release)
    path.write_text(made.render().replace("g++:amd64 (= 4:12.2.0-3)", "g++:amd64 (= 0-changed)"))
    pinned = record.pin(path, "c0ffee", ["bookworm", "trixie"])
    assert pinned.epoch == 42
    assert [package.line() for package in pinned.environments["bookworm"]] == [
        "amd64 libc6:amd64 2.36-9+deb12u10", "amd64 g++:amd64 0-changed",
        "amd64 dpkg-dev:all 1.21.22", "armel libc6-dev:armel 2.36-9+deb12u10",
        "sources glibc-source:all 2.36-9+deb12u10"]


@pytest.mark.parametrize("commit, suites, fault", [
    ("0123", ["bookworm", "trixie"], "records commit c0ffee, and this is 0123: check"),
    ("c0ffee", ["trixie"], "records the environments bookworm trixie, and this "
                           "commit builds in trixie"),
])
def test_a_record_of_another_build_is_refused(
        tmp_path: Path, release: Dict[str, Path], commit: str, suites: List[str],
        fault: str) -> None:
    path = tmp_path / "friday13.buildinfo"
    path.write_text(record.make(tmp_path, ["a.deb"], "1.0.0", "c0ffee", 1, "amd64",
                                release).render())
    with pytest.raises(Fault, match=fault):
        record.pin(path, commit, suites)


RECORDED = ("Source: friday13\nGit-Commit: c\nBuild-Environments: trixie\nChecksums-Sha256:\n"
            ' {sums}\nEnvironment:\n SOURCE_DATE_EPOCH="1"\n{depends}')


@pytest.mark.parametrize("text, fault", [
    ("", "other.buildinfo is not a build record of friday13's$"),
    ("Format: 1.0\nSource: other\n", "other.buildinfo is not a build record of friday13's$"),
    ("\x00\xff", "other.buildinfo is not a build record of friday13's$"),
    (RECORDED.format(sums="x 1 a", depends=""),
     "other.buildinfo records no package of the environment trixie$"),
    (RECORDED.format(sums="x a", depends=""), "other.buildinfo: not a checksum line: x a$"),
    (RECORDED.format(sums="x 1 a", depends="Installed-Build-Depends-trixie-amd64: make\n"),
     "Installed-Build-Depends-trixie-amd64 names make at no exact version$"),
])
def test_not_a_record(tmp_path: Path, text: str, fault: str) -> None:
    path = tmp_path / "other.buildinfo"
    path.write_text(text, encoding="latin-1")
    with pytest.raises(Fault, match=fault):
        record.read(path)


def test_a_missing_record(tmp_path: Path) -> None:
    with pytest.raises(Fault, match="cannot be read: No such file"):
        record.read(tmp_path / "none.buildinfo")

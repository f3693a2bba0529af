"""The source package's debian/, written from what the .deb and the
project's files say, and made into a source package by dpkg-source."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest
from debian.deb822 import Deb822, Dsc

from ship import config, tables
from ship.formats import dsc, metadata
from ship.log import Fault
from ship.words import plan

DEB = metadata.Metadata("count the Fridays", " For every year.\n .\n It takes no input.",
                        "The authors <a@example.org>", "https://friday13.example.org")
BASE = "https://friday13.example.org/releases/1.0.0"
FIELDS = Deb822({"Package": "friday13", "Section": "utils", "Priority": "optional"})


@pytest.fixture
def tree(tmp_path: Path) -> Path:
    """A source tree with the files that debian/ is written from: the
    project's own changelog and copyright."""
    tree = tmp_path / "friday13-1.0.0"
    (tree / "doc").mkdir(parents=True)
    for name in ("doc/changelog", "doc/copyright"):
        shutil.copyfile(config.SOURCE / name, tree / name)
    (tree / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.25)\n")
    return tree


def test_debian_says_what_the_deb_and_the_project_say(tree: Path) -> None:
    dsc.write_debian(tree, DEB, FIELDS, "1.0.0-1", BASE)
    source, binary = Deb822.iter_paragraphs((tree / "debian/control").read_text(),
                                            use_apt_pkg=False)
    assert (source["Source"], source["Section"], source["Priority"]) == \
        ("friday13", "utils", "optional")
    assert (source["Maintainer"], source["Homepage"]) == (DEB.maintainer, DEB.homepage)
    assert "cmake (>= 3.25)" in source["Build-Depends"].split(", ")
    assert source["Rules-Requires-Root"] == "no"
    assert binary["Package"] == "friday13" and binary["Architecture"] == "any"
    assert binary["Description"] == f"{DEB.synopsis}\n{DEB.extended}"
    changelog = (tree / "debian/changelog").read_text()
    upstream = (tree / "doc/changelog").read_text()
    assert changelog.startswith("friday13 (1.0.0-1) ")
    assert changelog.split("\n", 1)[1] == upstream.split("\n", 1)[1]
    assert (tree / "debian/copyright").read_bytes() == (tree / "doc/copyright").read_bytes()
    assert os.access(tree / "debian/rules", os.X_OK)
    version, watched = (tree / "debian/watch").read_text().splitlines()
    url, pattern = watched.split()
    assert (version, url) == ("version=4", f"{BASE}/")
    assert re.fullmatch(pattern, "friday13-1.0.10.tar.gz")
    assert not re.fullmatch(pattern, "friday13-1.0.0.tar.gz.cdx.json")
    [test] = Deb822.iter_paragraphs((tree / "debian/tests/control").read_text(),
                                    use_apt_pkg=False)
    assert all(os.access(tree / "debian/tests" / name, os.X_OK) for name in test["Tests"].split())


def test_a_changelog_of_another_version_stops_it(tree: Path) -> None:
    with pytest.raises(Fault, match="newest entry is not version 2.0.0"):
        dsc.write_debian(tree, DEB, FIELDS, "2.0.0-1", BASE)


def test_the_names_are_those_of_the_tables() -> None:
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ())
    name, orig, debian = dsc.files(tables.load(), facts)
    assert dsc.debian_version(name) == "1.0.0-1"
    assert orig == "friday13_1.0.0.orig.tar.gz"
    assert debian == f"friday13_{dsc.debian_version(name)}.debian.tar.xz"


def test_dpkg_source_makes_it_the_same_bytes_again(tree: Path, tmp_path: Path) -> None:
    """The .dsc names the upstream tarball and debian/'s, and a second
    making, with debian/ written under another umask and touched, gives the
    same bytes."""
    if shutil.which("dpkg-source") is None:
        pytest.skip("dpkg-source not on this machine (Debian's dpkg-dev)")
    subprocess.run(["tar", "-czf", str(tmp_path / "friday13_1.0.0.orig.tar.gz"), "-C",
                    str(tmp_path), tree.name], check=True)
    dsc.write_debian(tree, DEB, FIELDS, "1.0.0-1", BASE)
    made = []
    for umask in (0o022, 0o002):
        os.umask(umask)
        (tree / "debian/control").chmod(0o666 & ~umask)
        dsc.settled(tree / "debian", 1700000000)
        subprocess.run(["dpkg-source", "-b", tree.name], cwd=tmp_path, check=True,
                       capture_output=True, env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
        made.append((tmp_path / "friday13_1.0.0-1.debian.tar.xz").read_bytes())
        os.utime(tree / "debian/rules")
    os.umask(0o022)
    assert made[0] == made[1]
    fields = Dsc((tmp_path / "friday13_1.0.0-1.dsc").read_text())
    assert fields["Version"] == "1.0.0-1" and fields["Testsuite"] == "autopkgtest"
    assert sorted(file["name"] for file in fields["Files"]) == [
        "friday13_1.0.0-1.debian.tar.xz", "friday13_1.0.0.orig.tar.gz"]

"""The release's Debian source package as Debian's tools read it: lintian
on its .dsc, its upstream tarball the release's source tarball, its .dsc
signed with the release's key and refused with a line changed, and the apt
repository's Sources, which the signed Release names, listing its three
files. Fetching it with apt-get source, building it and the program it
gives are the clean systems' (.ci/in-clean-system.sh)."""

import hashlib
from pathlib import Path

from debian.deb822 import Release, Sources

from accounts import Key
from checks import lintian_clean
from processes import fails, run
from project import Project
from ship.formats import apt


def test_lintian_finds_nothing_in_the_dsc(release: Path, project: Project) -> None:
    # Both experimental: the upstream metadata names a repository and a bug
    # tracker, which friday13 does not publish; the release signs its
    # SHA256SUMS, not each tarball, where uscan would look for a signature.
    lintian_clean(release / project.files("dsc")[0], "upstream-metadata-file-is-missing",
                  "debian-watch-does-not-check-openpgp-signature")


def test_the_upstream_tarball_is_the_source_tarball(release: Path, project: Project) -> None:
    orig = release / project.files("dsc")[1]
    assert orig.read_bytes() == (release / project.one("source")).read_bytes()


def test_the_dsc_signed_with_the_release_s_key(release: Path, project: Project, key: Key,
                                               work: Path) -> None:
    dsc = release / project.files("dsc")[0]
    run(["gpgv", "--keyring", str(key.public), str(dsc)])
    changed = work / dsc.name
    changed.write_text(dsc.read_text().replace("\nVersion: ", "\nVersion: 9", 1))
    fails(["gpgv", "--keyring", str(key.public), str(changed)])


def test_the_repository_s_signed_sources_list_the_source_package(release: Path,
                                                                 project: Project) -> None:
    suite = release / apt.DIRECTORY / apt.DISTS
    index = f"{apt.COMPONENT}/source/Sources"
    listed = {entry["name"]: entry["sha256"]
              for entry in Release((suite / "Release").read_text())["SHA256"]}
    assert listed[index] == hashlib.sha256((suite / index).read_bytes()).hexdigest()
    [entry] = list(Sources.iter_paragraphs((suite / index).read_text(), use_apt_pkg=False))
    assert entry["Directory"] == apt.POOL
    pool = release / apt.DIRECTORY / apt.POOL
    assert {file["name"]: file["sha256"] for file in entry["Checksums-Sha256"]} == {
        name: hashlib.sha256((pool / name).read_bytes()).hexdigest()
        for name in project.files("dsc")}
    for name in project.files("dsc"):
        assert (pool / name).read_bytes() == (release / name).read_bytes()

"""The release command: every artifact built, tested and packaged into
build/release/, signed with a throwaway key. The release holds exactly the
files of its plan, and SHA256SUMS and the build record list what the plan
says; the signatures and the apt, rpm and pacman repositories' verify and fail on a
changed byte, the build record is complete and names no path of this
machine, the source tarball holds exactly the tracked files, and no test of
any build was skipped but those that skip by design."""

import hashlib
import io
import platform
import re
import subprocess
import tarfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import List

import pytest

from accounts import Key
from checks import EMULATED_SKIPS, NATIVE_SKIPS, skipped
from processes import environ, fails, run
from project import INPUTS, SOURCE, Project, kept
from ship.release import record
from ship.words import plan
from ship.formats import apt, oci, rpm
from ship.tests import printed
from ship.tests.reader import Page
from ship.words.plan import Plan

REPO = "{http://linux.duke.edu/metadata/repo}"


@pytest.fixture(scope="module")
def made(release: Path) -> Plan:
    """The plan that the release carried out."""
    return plan.read(SOURCE / plan.PLAN)


@pytest.fixture(scope="module")
def expected(release: Path, made: Plan) -> List[str]:
    """Every file of the release, as its plan names them, and the rpm
    repository's metadata, as its repomd.xml names it."""
    repomd = ElementTree.parse(release / "rpm/repodata/repomd.xml")
    return sorted({*made.names(),
                   *(f"rpm/{location.get('href')}" for location in repomd.iter(f"{REPO}location"))})


def test_exactly_the_files_each_in_sha256sums(release: Path, expected: List[str],
                                              made: Plan) -> None:
    files = sorted(str(path.relative_to(release)) for path in release.rglob("*")
                   if path.is_file())
    assert files == expected
    listed = [line.split("  ", 1)[1] for line in (release / "SHA256SUMS").read_text().splitlines()]
    assert listed == made.summed()
    # No signature of any kind, nor the rpm repository, nor SHA256SUMS.
    outside = {artifact.name for artifact in made.artifacts() if not artifact.summed}
    signatures = {name for name in expected if name.endswith(
        ("InRelease", "Release.gpg", "SHA256SUMS", ".asc", ".sig"))}
    assert outside >= signatures | {image.name for image in made.of(oci.SIGNATURES)}
    in_rpm = {name for name in expected if name.startswith(f"{rpm.DIRECTORY}/")}
    assert not (outside | in_rpm) & set(listed)
    run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=release)


def test_a_download_verifies_as_the_readme_says(release: Path, key: Key, work: Path,
                                                project: Project) -> None:
    """The README's two lines, in a directory of some downloads beside
    SHA256SUMS and its signature, the key in the user's keyring."""
    downloads = work / "verified"
    downloads.mkdir()
    for name in ("SHA256SUMS", "SHA256SUMS.asc", project.deb(project.host)):
        (downloads / name).write_bytes((release / name).read_bytes())
    keyring = work / "verifier-gnupg"
    keyring.mkdir(mode=0o700)
    user = environ(GNUPGHOME=str(keyring))
    run(["gpg", "--batch", "--import", str(key.public)], env=user)
    lines = printed.block("Verifying a download", "gpg --verify")
    assert Page((release / "index.html").read_text()).pre["verify-commands"].splitlines() == lines
    for line in lines:
        run(["sh", "-ec", line], cwd=downloads, env=user)
    data = bytearray((downloads / project.deb(project.host)).read_bytes())
    data[-1] ^= 1
    (downloads / project.deb(project.host)).write_bytes(bytes(data))
    fails(["sh", "-ec", printed.block("Verifying a download", "gpg --verify")[1]],
          cwd=downloads)


def test_the_signatures_verify_and_not_a_changed_byte(release: Path, key: Key, work: Path,
                                                      project: Project, made: Plan) -> None:
    """Every detached signature of the plan, of every architecture's
    repository, verifies, and not with a byte of what it signs changed."""
    detached = [artifact.name for artifact in made.artifacts()
                if artifact.name.endswith((".asc", ".sig", "/Release.gpg"))]
    assert len(detached) > 3
    for signature in detached:
        signed = signature.rpartition(".")[0]
        run(["gpgv", "--keyring", str(key.public), signature, signed], cwd=release)
        changed = work / f"{signed.replace('/', '_')}.changed"
        data = bytearray((release / signed).read_bytes())
        data[0] ^= 1
        changed.write_bytes(bytes(data))
        fails(["gpgv", "--keyring", str(key.public), str(release / signature), str(changed)])
    keyring = release / project.files("apt")[0]
    assert keyring.read_bytes() == key.public.read_bytes()
    suite = f"{apt.DIRECTORY}/{apt.DISTS}"
    run(["gpgv", "--keyring", str(keyring), f"{suite}/InRelease"], cwd=release)
    run(["gpgv", "--keyring", str(keyring), f"{suite}/Release.gpg", f"{suite}/Release"],
        cwd=release)
    sources = (release / project.files("apt")[1]).read_text().splitlines()
    assert f"Signed-By: /usr/share/keyrings/{keyring.name}" in sources
    rpm_key = release / project.files("rpm-repository")[0]
    assert subprocess.run(["gpg", "--batch", "--dearmor"], input=rpm_key.read_bytes(),
                          stdout=subprocess.PIPE, check=True).stdout == key.public.read_bytes()


def test_the_record_names_every_artifact_and_package(release: Path, made: Plan,
                                                     moved_on: Project) -> None:
    project = moved_on
    path = release / project.one("buildinfo")
    recorded = record.read(path)
    assert sorted(name for name, _, _ in recorded.checksums) == made.recorded()
    assert path.name not in made.recorded() and "index.html" not in made.recorded()
    for name, size, sha256 in recorded.checksums:
        data = (release / name).read_bytes()
        assert (len(data), hashlib.sha256(data).hexdigest()) == (size, sha256), name
    # Every package of every environment, as the .debs that the release kept
    # of them say: what it was made from, whatever the archive has since.
    assert sorted(recorded.environments) == sorted(release_.name
                                                   for release_ in project.tables.releases)
    assert {f"{package.name} {package.version}" for packages in recorded.environments.values()
            for package in packages} == kept()
    text = path.read_text()
    # A few by name, as deb-buildinfo(5) writes them.
    for suite in recorded.environments:
        for name in (f"g++:{project.host}", f"cmake:{project.host}", f"gzip:{project.host}",
                     "dpkg-dev:all"):
            version = project.package(release, suite, project.host, name)
            assert f" {name} (= {version})" in text
    for arch in project.tables.architectures:
        if arch.name != project.host:
            libc = project.package(release, arch.suite, arch.name, f"libc6-dev:{arch.name}")
            assert f"Installed-Build-Depends-{arch.suite}-{arch.name}:" in text.splitlines()
            assert f" libc6-dev:{arch.name} (= {libc})" in text
    for word in (str(SOURCE), "/tmp/", str(project.environments)):
        assert word not in text
    # The host's name as a word: a short one may be inside a package's name.
    assert not re.search(rf"(?<![\w.-]){re.escape(platform.node())}(?![\w.-])", text)


def test_the_c_library_sources_are_debian_s(release: Path, moved_on: Project) -> None:
    """Each is the upstream tarball of the glibc-source package that the
    release kept."""
    project = moved_on
    sources = [package for packages in project.made_with(release).values()
               for package in packages if package.part == "sources"]
    assert sources
    for package in sources:
        # The archive's file names leave the epoch out.
        version = package.version.split(":")[-1]
        upstream = version.rsplit("-", 1)[0]
        [deb] = INPUTS.rglob(f"glibc-source_{version}_all.deb")
        files = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                               stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(files)) as tarball:
            member = tarball.extractfile(f"./usr/src/glibc/glibc-{upstream}.tar.xz")
            assert member is not None
            shipped = release / project.files("glibc", libc=package.version)[0]
            assert shipped.read_bytes() == member.read()


def test_the_source_tarball_holds_exactly_the_tracked_files(release: Path,
                                                            project: Project) -> None:
    top = project.one("source").removesuffix(".tar.gz")
    with tarfile.open(release / project.one("source")) as tarball:
        files = sorted(member.name.removeprefix(f"{top}/") for member in tarball.getmembers()
                       if not member.isdir())
    assert files == sorted(run(["git", "ls-files"]).splitlines())


def test_no_test_of_a_build_was_skipped_but_by_design(release: Path, project: Project) -> None:
    for target in project.tables.targets():
        allowed = NATIVE_SKIPS if target == f"linux-{project.host}" else EMULATED_SKIPS
        if target == "windows":
            allowed = "^$"
        assert skipped(SOURCE / f"build/{target}/junit.xml", allowed) == [], target
    assert skipped(SOURCE / "build/release-work/logs/distcheck.xml", NATIVE_SKIPS) == []

"""The release on clean Debian systems, each a copy of a base that
mmdebstrap made from Debian's archive and that is kept while it is what
mmdebstrap would make now (.ci/tests/bases.py), entered with chroot
(.ci/tests/enter.py), as a new user's machine:
those that cmake/debian-releases.txt names for each Debian release,
natively where this machine's kernel runs the architecture, else through
qemu-user-static in binfmt_misc. In each (.ci/in-clean-system.sh): apt
installs the .deb of the architecture with its dependencies from that
release (so Debian 12 takes the .debs built on Debian 13), the program on
the PATH prints the tested report and reports a full disk with status 1,
man finds its page, and a purge leaves nothing behind. Those of the table's
apt column do the same through the release's apt repository, served on
127.0.0.1, as the README says; on this machine's architecture they then
upgrade to a next version from a second repository, and one system meets
the repositories that apt must refuse, and follows the apt commands of the
release's download page, with the release served whole. On this
machine's architecture they also fetch the source package with apt-get
source as the README and the page say, check its signature, build it
after apt build-dep and install what it gives, whose program is the
release's where that was built in the same Debian release. The static
programs run in an empty root. In Debian systems with Debian's rpm, dnf and
zypper (.ci/in-rpm-system.sh): dnf and zypper each install friday13 into an
empty root from the release's rpm repository, served on 127.0.0.1, with the
repository's and the packages' signatures checked, upgrade it to a next
version, remove it and refuse a changed rpm, another key's repository and
changed metadata; rpm --root installs every architecture's rpm into an
empty root, where its program runs. On this machine's architecture also: with
only the packages of the README's Prerequisites line (and strace, valgrind
and clang for the tests and the clang workflow), the source tarball passes
the quick start, the test command and the strict workflows with that
release's compilers. And piuparts, Debian's own package tester, on this
machine's architecture's .deb in each Debian release."""

import os
import re
import shutil
import subprocess
import tarfile
from pathlib import Path
from typing import Dict

import pytest

from clean_systems import RPM_CHECKS, Outcome, systems
from checks import NATIVE_SKIPS, report_and_full_disk, runs_natively, skipped
from project import Project
from ship import tables
from ship.environments.root import host_arch


def test_every_architecture_has_a_clean_system_of_its_release(project: Project) -> None:
    for arch in project.tables.architectures:
        assert arch.name in project.tables.release(arch.suite).clean_systems


@pytest.mark.parametrize("suite, arch", systems())
def test_a_clean_system(outcomes: Dict[str, Outcome], project: Project, work: Path, suite: str,
                        arch: str) -> None:
    made = outcomes[f"{suite}-{arch}"]
    assert made.status == 0, made.log[-12000:]
    if arch == project.host:
        # The quick start, the test command, the ci and clang workflows:
        # no test skipped.
        for preset in ("default", "ci", "clang"):
            assert skipped(work / f"{suite}-{arch}-results/{preset}.xml", NATIVE_SKIPS) == [], \
                preset


@pytest.mark.parametrize("suite", [release.name for release in tables.load().releases
                                   if host_arch() in release.apt_systems])
def test_the_source_package_s_program(outcomes: Dict[str, Outcome], release: Path,
                                      project: Project, work: Path, suite: str) -> None:
    """Built from the source package in a clean system of this machine's
    architecture, the program is the release's .deb's where that .deb was
    built in the same Debian release; in another, diffoscope says why not
    (its compiler is another) in the results' diffoscope.txt, and the
    program still printed the report there."""
    assert outcomes[f"{suite}-{project.host}"].status == 0
    built = work / f"{suite}-{project.host}-results/built-friday13"
    deb = release / project.deb(project.host)
    program = subprocess.run(f"dpkg-deb --fsys-tarfile {deb} | tar -xOf - ./usr/bin/friday13",
                             shell=True, stdout=subprocess.PIPE, check=True).stdout
    if suite == project.tables.architecture(project.host).suite:
        assert built.read_bytes() == program
        return
    assert built.read_bytes() != program
    (work / "released-friday13").write_bytes(program)
    report = work / f"{suite}-{project.host}-results/diffoscope.txt"
    said = subprocess.run(["diffoscope", "--text", str(report), str(work / "released-friday13"),
                           str(built)], stdout=subprocess.PIPE, text=True, check=False)
    # Its sections differ: the compiler's code, and so the symbols it links.
    assert said.returncode == 1, said.stdout
    assert re.search(r"(Hex dump|Disassembly) of section", report.read_text())


@pytest.mark.parametrize("suite", [release.name for release in tables.load().releases])
def test_piuparts(outcomes: Dict[str, Outcome], suite: str) -> None:
    made = outcomes[f"piuparts-{suite}"]
    assert made.status == 0, made.log[-12000:]


@pytest.mark.parametrize("check", RPM_CHECKS)
def test_an_rpm_system(outcomes: Dict[str, Outcome], project: Project, check: str) -> None:
    made = outcomes[f"rpm-{check}"]
    assert made.status == 0, made.log[-12000:]
    if check == "roots":
        for arch in project.tables.architectures:
            assert f"{project.rpm(arch.name)}: installed with rpm --root" in made.log, arch.name


@pytest.mark.parametrize("arch", [arch.name for arch in tables.load().architectures
                                  if runs_natively(arch.name)])
def test_the_static_program_in_an_empty_root(release: Path, project: Project, work: Path,
                                             expected_report: str, arch: str) -> None:
    """The static program needs no C library, no loader, no file at all."""
    root = work / f"empty-{arch}"
    root.mkdir()
    top = project.tarball(arch).removesuffix(".tar.gz")
    with tarfile.open(release / project.tarball(arch)) as tarball:
        member = tarball.extractfile(f"{top}/bin/friday13")
        assert member
        (root / "friday13").write_bytes(member.read())
    os.chmod(root / "friday13", 0o755)
    assert [path.name for path in root.iterdir()] == ["friday13"]
    chroot = shutil.which("chroot")
    assert chroot
    report_and_full_disk(["env", "-i", chroot, str(root), "/friday13"], expected_report)

"""What the release shipped for each Linux architecture: the .deb and the
static tarball, each run here (under qemu-user-static where this machine
cannot run the architecture), the dynamic program with the libraries of the
sysroot that the environment built it against; and the notices' relinking,
as a user would follow it."""

import os
import shutil
import tarfile
from pathlib import Path
from typing import Callable, List

import pytest

import elf
from accounts import User
from checks import lintian_clean, report_and_full_disk, runs_natively
from processes import environ, run
from project import Project
from ship import tables
from ship.tests.reader import Page

ARCHES = [arch.name for arch in tables.load().architectures]


def emulator(project: Project, arch: str) -> List[str]:
    """What runs a program of arch here: nothing, or qemu-user-static, unless
    this machine's kernel runs its architecture itself (i386 on amd64)."""
    if arch == project.host or runs_natively(arch):
        return []
    program = shutil.which(f"{project.tables.architecture(arch).qemu}-static")
    assert program, f"{project.tables.architecture(arch).qemu}-static is missing"
    return [program]


def test_the_tarball_installed_for_oneself_as_the_page_says(
        release: Path, project: Project, expected_report: str,
        users: Callable[[str, bool], User]) -> None:
    """The page's lines as an ordinary user types them in a directory of the
    download, this machine's architecture's."""
    commands = Page((release / "index.html").read_text()).pre["tarball-commands"].replace(
        "ARCH", project.host)
    user = users(f"friday13-ci-tarball-{os.getpid()}", False)
    tarball = project.tarball(project.host)
    assert commands.startswith(f"tar -xzf {tarball}\n"), commands
    shutil.copy(release / tarball, user.home)
    shutil.chown(user.home / tarball, user.name)
    run(user.command(user.home, ["sh", "-ec", commands]))
    assert run(user.command(user.home, [str(user.home / ".local/bin/friday13")])) == \
        expected_report


@pytest.mark.parametrize("arch", ARCHES)
def test_the_deb(release: Path, project: Project, work: Path, expected_report: str,
                 arch: str) -> None:
    deb = release / project.deb(arch)
    lintian_clean(deb)
    assert run(["dpkg-deb", "-f", str(deb), "Architecture"]).strip() == arch
    unpacked = work / f"deb-{arch}"
    run(["dpkg-deb", "-x", str(deb), str(unpacked)])
    program = unpacked / "usr/bin/friday13"
    loader = elf.interpreter(program)
    assert loader and "libc.so.6" in elf.needed(program)
    # With the C library of the sysroot: through its own loader, or qemu's
    # prefix for the paths that the program names.
    suite = project.tables.architecture(arch).suite
    sysroot = project.environments / suite / "sysroot" / arch
    command = [str(program)]
    env = None
    if arch != project.host and emulator(project, arch):
        command = emulator(project, arch) + command
        env = environ(QEMU_LD_PREFIX=str(sysroot))
    elif arch != project.host:
        command = [f"{sysroot}{loader}", "--library-path",
                   f"{sysroot}/usr/lib/{project.multiarch(arch)}", str(program)]
    assert run(command, env=env) == expected_report
    run(["hardening-check", "--nocfprotection", str(program)])


@pytest.fixture(scope="module")
def unpacked(release: Path, project: Project, work: Path) -> Path:
    """Every static tarball, unpacked."""
    directory = work / "tarballs"
    for arch in ARCHES:
        with tarfile.open(release / project.tarball(arch)) as tarball:
            tarball.extractall(directory)
    return directory


@pytest.mark.parametrize("arch", ARCHES)
def test_the_static_tarball(unpacked: Path, project: Project, expected_report: str,
                            arch: str) -> None:
    top = unpacked / project.tarball(arch).removesuffix(".tar.gz")
    for file in ("bin/friday13", "share/man/man1/friday13.1.gz", "share/doc/friday13/copyright",
                 "share/doc/friday13/changelog.gz", "README.md", "LICENSE", "NOTICES.txt"):
        assert (top / file).is_file(), file
    program = top / "bin/friday13"
    # No program interpreter and no library: it runs with no sysroot and no
    # environment at all.
    assert (elf.interpreter(program), elf.needed(program)) == ("", [])
    report_and_full_disk(["env", "-i", *emulator(project, arch), str(program)], expected_report)


@pytest.mark.parametrize("arch", ARCHES)
def test_the_notices_name_the_c_library_and_how_to_relink(release: Path, unpacked: Path,
                                                          moved_on: Project, arch: str) -> None:
    """The C library linked in is that of the architecture's own libc6-dev of
    its Debian release, as the release's record of its packages and the
    linker's map name it, with whether that release still mends it, the
    LGPL and the way to relink."""
    from debian.deb822 import Deb822

    project = moved_on
    suite = project.tables.architecture(arch).suite
    notices = (unpacked / project.tarball(arch).removesuffix(".tar.gz") / "NOTICES.txt"
               ).read_text()
    lines = notices.splitlines()
    libc = project.package(release, suite, arch, f"libc6-dev:{arch}")
    assert f"   Debian package: libc6-dev:{arch} {libc} (source package glibc)" in lines
    sysroot = f"/sysroot/{arch}" if arch != project.host else ""
    assert f"     {sysroot}/usr/lib/{project.multiarch(arch)}/libc.a" in lines
    with (project.environments / suite / "etc/friday13/environment").open() as file:
        environment = Deb822(file)
    mended = arch in environment["Security-Architectures"].split()
    flat = " ".join(notices.split())
    assert f"It is the C library of {environment['Name']} for {arch}. That release's security " \
           "suite" in flat
    assert ("Debian still gives this library" if mended else
            "Debian gives this library no") in flat
    assert "GNU LESSER GENERAL PUBLIC LICENSE" in notices
    assert f"python3 -m ship run linux-{arch} cmake --preset linux " \
           "-DCMAKE_EXE_LINKER_FLAGS=-B/src/libc/lib/" in notices
    assert "   Licence: GPL-3.0-or-later WITH GCC-exception-3.1" in lines


def relinked() -> List[str]:
    """Once in each Debian release's environment: natively where it builds
    for this machine, elsewhere cross-built against a sysroot for its last
    architecture in the table (under qemu)."""
    loaded = tables.load()
    from ship.environments.root import host_arch

    host = host_arch()
    chosen = []
    for release_ in loaded.releases:
        arches = [arch.name for arch in loaded.architectures if arch.suite == release_.name]
        chosen.append(host if host in arches else arches[-1])
    return chosen


@pytest.mark.parametrize("arch", relinked())
def test_the_relinking_that_the_notices_give(release: Path, unpacked: Path, project: Project,
                                             work: Path, expected_report: str,
                                             arch: str) -> None:
    """From the release's source alone, with the C library put in a
    directory of its own, in the program's build environment: the linker
    must take that copy."""
    suite = project.tables.architecture(arch).suite
    libs = project.environments / suite / "usr/lib" / project.multiarch(arch)
    if arch != project.host:
        libs = project.environments / suite / "sysroot" / arch / "usr/lib" / \
            project.multiarch(arch)
    directory = work / f"relink-{arch}"
    with tarfile.open(release / project.one("source")) as tarball:
        tarball.extractall(directory)
    tree = directory / project.one("source").removesuffix(".tar.gz")
    (tree / "libc/lib").mkdir(parents=True)
    for name in ("libc.a", "crt1.o", "rcrt1.o", "Scrt1.o", "crti.o", "crtn.o"):
        if (libs / name).exists():
            shutil.copy(libs / name, tree / "libc/lib")
    notices = (unpacked / project.tarball(arch).removesuffix(".tar.gz") / "NOTICES.txt"
               ).read_text()
    # The commands after the one that unpacks the source, as the notices
    # give them.
    block = notices[notices.index("    tar -xzf"):].split("\n\n")[0].splitlines()[1:]
    for line in block:
        run(["sh", "-ec", line.strip()], cwd=tree)
    assert any(line.startswith("/src/libc/lib/libc.a(") for line in
               (tree / f"build/linux-{arch}/notices/friday13_static.map").read_text().splitlines())
    report_and_full_disk(["env", "-i", *emulator(project, arch),
                          str(tree / f"build/linux-{arch}/static/friday13")], expected_report)

"""The files that the README and the page name for each Raspberry Pi, run as
on its CPU: the static program of each under qemu-user with that board's
CPU (-cpu), which must print the report; and the armhf program, which a
32-bit system on the ARMv6 boards is named for, which must stop there
with SIGILL, as the text says."""

import shutil
import signal
import subprocess
import tarfile
from pathlib import Path
from typing import List, Tuple

import pytest

from project import Project
from ship.formats import targets


def runs() -> List[Tuple[str, str]]:
    """Each architecture and CPU that a board names."""
    found = [(board.arch32, board.cpu32) for board in targets.BOARDS]
    found += [(board.arch64, board.cpu64) for board in targets.BOARDS if board.arch64]
    return list(dict.fromkeys(found))


def static_program(release: Path, project: Project, arch: str, work: Path) -> Path:
    """The program of the static tarball of arch, unpacked into work."""
    tarball = release / project.tarball(arch)
    folder = work / f"raspberry-pi-{arch}"
    if not folder.exists():
        with tarfile.open(tarball) as archive:
            archive.extractall(folder)
    [program] = folder.glob("*/bin/friday13")
    return program


def on(project: Project, arch: str, cpu: str, program: Path) -> "subprocess.CompletedProcess[str]":
    qemu = shutil.which(f"{project.tables.architecture(arch).qemu}-static")
    assert qemu, "qemu-user-static is missing"
    return subprocess.run([qemu, "-cpu", cpu, str(program)], capture_output=True, text=True,
                          check=False)


@pytest.mark.parametrize("arch, cpu", runs(), ids=[f"{a}-{c}" for a, c in runs()])
def test_each_board_s_files_run_on_its_cpu(release: Path, project: Project, work: Path,
                                           expected_report: str, arch: str, cpu: str) -> None:
    done = on(project, arch, cpu, static_program(release, project, arch, work))
    assert (done.returncode, done.stdout, done.stderr) == (0, expected_report, "")


def test_the_armhf_program_stops_on_armv6_as_the_text_says(
        release: Path, project: Project, work: Path) -> None:
    armv6 = [board for board in targets.BOARDS if board.cpu32 == "arm1176"]
    assert armv6, "no board of ARMv6"
    program = static_program(release, project, targets.NOT_ON_ARMV6, work)
    done = on(project, targets.NOT_ON_ARMV6, armv6[0].cpu32, program)
    assert done.returncode == -signal.SIGILL and done.stdout == "", done.stderr

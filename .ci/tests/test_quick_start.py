"""The README's quick start gives the same program whatever the build
machine varies: reprotest builds it twice, the second time in another
directory, on disorderfs, with the clock a year ahead, another time zone,
locale, umask, number of CPUs, host and domain name and kernel version
(all its variations but user_group: the rebuild of the release is made by
another user), and compares the programs, for each build type that the
presets give (the sanitize preset's excepted: see the README)."""

import os
import shutil
from pathlib import Path

import pytest

from processes import run
from project import SOURCE

# What each build type is built with, and the programs it makes.
BUILDS = {
    "default": ("cmake --preset default && cmake --build --preset default", "build/friday13"),
    "package": ("cmake --preset package && cmake --build --preset package",
                "build/package/friday13 build/package/static/friday13"),
    "Debug": ("cmake --preset default -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF && "
              "cmake --build --preset default", "build/friday13"),
}


@pytest.mark.parametrize("build", BUILDS)
def test_the_same_program_under_reprotest_s_variations(work: Path, build: str) -> None:
    if not os.path.exists("/dev/fuse"):
        pytest.skip("disorderfs needs /dev/fuse, which this machine lacks")
    clone = work / f"reprotest-{build}"
    run(["git", "clone", "-q", str(SOURCE), str(clone)])
    command, programs = BUILDS[build]
    # Its status says whether the programs are the same; where they are
    # not, what it said (diffoscope's report) is the check's message.
    run(["reprotest", "--variations=+all,-user_group", f"{command} >/dev/null", programs, "--",
         "null"], cwd=clone)
    shutil.rmtree(clone)

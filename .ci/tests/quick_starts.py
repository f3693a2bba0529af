"""The README's quick start under reprotest, made ahead (conftest.py) and
checked by test_quick_start.py: for each build type that the presets give
(the sanitize preset's excepted: see the README), reprotest builds it twice
in a clone of its own, the second time in another directory, on disorderfs,
with the clock a year ahead, another time zone, locale, umask, number of
CPUs, host and domain name and kernel version (all its variations but
user_group: the rebuild of the release is made by another user), and
compares the programs."""

import os
import shutil
from pathlib import Path
from typing import Optional

from processes import BEHIND, run
from project import SOURCE
from ship.tests import printed

# What each build type is built with, and the programs it makes: the
# default, by the README's quick start as printed.
BUILDS = {
    "default": (printed.block("Quick start", "cmake --preset default")[0], "build/friday13"),
    "package": ("cmake --preset package && cmake --build --preset package",
                "build/package/friday13 build/package/static/friday13"),
    "Debug": ("cmake --preset default -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF && "
              "cmake --build --preset default", "build/friday13"),
}


def missing() -> Optional[str]:
    """Why reprotest cannot run here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "disorderfs needs /dev/fuse, which this machine lacks"
    return None


def reprotest(work: Path, build: str) -> None:
    """Fails, with what reprotest said (diffoscope's report where the
    programs differ), unless both builds give the same programs. At a lower
    priority than the release and its rebuild, which the run waits for
    longest."""
    clone = work / f"reprotest-{build}"
    run(["git", "clone", "-q", str(SOURCE), str(clone)])
    command, programs = BUILDS[build]
    run([*BEHIND, "reprotest", "--variations=+all,-user_group",
         f"{command} >/dev/null", programs, "--", "null"], cwd=clone)
    shutil.rmtree(clone)

"""The release's build of a target, which builds no test when it runs none
and names the release's homepage, and a build of the same directory after
it, which must build and run the tests of the source as it is (a planted
failing test fails it) and name the project's own homepage again."""

import os
import shutil
import subprocess
from pathlib import Path
from typing import Set

import pytest

from ship import config, tables

# What the package preset's build needs on this machine, natively.
TOOLS = {"cmake": "cmake", "g++": "g++", "dpkg-shlibdeps": "dpkg-dev", "readelf": "binutils"}
PLANTED = "\nTEST(Planted, FailsAsItShould)\n{\n    FAIL() << \"planted\";\n}\n"
PARALLEL = {**os.environ, "CMAKE_BUILD_PARALLEL_LEVEL": str(len(os.sched_getaffinity(0)))}


def workflow(source: Path) -> "subprocess.CompletedProcess[str]":
    return subprocess.run(["cmake", "--workflow", "--preset", "package"], cwd=source,
                          env=PARALLEL, capture_output=True, text=True, check=False)


def test_a_build_after_a_release_without_tests_runs_the_tests_as_they_are(
        tmp_path: Path) -> None:
    missing = [package for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"the package preset's build needs Debian's {', '.join(missing)}")
    source = tmp_path / "source"
    tracked = subprocess.run(["git", "ls-files", "-z"], cwd=config.SOURCE, capture_output=True,
                             check=True).stdout.decode().split("\0")
    for name in filter(None, tracked):
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(config.SOURCE / name, source / name)
    built = workflow(source)
    assert built.returncode == 0, built.stdout + built.stderr
    # The release's step, without its tests, in the same directory.
    (tmp_path / "out").mkdir()
    subprocess.run(["sh", "ship/formats/build-target.sh", "package", "no",
                    "https://friday13.example/home", str(source / "build/package"),
                    str(tmp_path / "out")],
                   cwd=source, env=PARALLEL, capture_output=True, check=True)
    assert homepages(source / "build/package") == {"https://friday13.example/home"}
    with (source / "tests/count_test.cpp").open("a", encoding="utf-8") as tests:
        tests.write(PLANTED)
    again = workflow(source)
    assert again.returncode != 0, again.stdout + again.stderr
    assert "Planted.FailsAsItShould" in again.stdout
    # Nor does the release's homepage outlive its build: CPack's settings
    # of the configure name the project's own again.
    assert f'set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "{tables.homepage()}")' in (
        source / "build/package/CPackConfig.cmake").read_text(encoding="utf-8")


def homepages(build: Path) -> Set[str]:
    """The homepages that the .debs in build name."""
    return {subprocess.run(["dpkg-deb", "--field", str(deb), "Homepage"], capture_output=True,
                           text=True, check=True).stdout.strip() for deb in build.glob("*.deb")}

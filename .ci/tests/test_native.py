"""This machine's program: the sanitizers (also set by hand), start files of
one's own, clang-tidy, the format check and an install. (The ci and clang
workflows run where they mean most, on clean Debian systems with only the
README's prerequisites: test_clean_systems.py.)"""

import os
import shutil
from pathlib import Path

import pytest

from checks import NATIVE_SKIPS, skipped
from processes import fails, flat, run
from project import SOURCE
from ship.tests import printed


def test_the_sanitize_workflow() -> None:
    run(["cmake", "--workflow", "--preset", "sanitize"])


@pytest.mark.parametrize("compiler", ["g++", "clang++"])
def test_sanitizers_set_by_hand(work: Path, compiler: str) -> None:
    """With no static runtime for them, there is no static program,
    configure says so in one line, and the dynamic program's tests pass."""
    build = work / f"by-hand-{compiler}"
    configured = run(["cmake", "-S", ".", "-B", str(build), f"-DCMAKE_CXX_COMPILER={compiler}",
                      "-DCMAKE_BUILD_TYPE=Debug",
                      "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer",
                      "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"])
    assert any(line.startswith("-- friday13: no static program: ")
               for line in configured.splitlines())
    run(["cmake", "--build", str(build)])
    run(["ctest", "--test-dir", str(build), "--output-on-failure", "--no-tests=error",
         "--output-junit", "junit.xml"])
    assert skipped(build / "junit.xml", r"^Memcheck/UnderValgrind\..*$") == []
    assert not (build / "static/friday13").exists()


def test_start_files_of_one_s_own(work: Path) -> None:
    """Start files and a C library that no Debian package owns: a build that
    ships nothing builds and passes its tests with them; one that ships the
    static tarball stops at the first such file it would take notices from,
    and names it. (libc.so, the linker script, keeps the dynamic programs
    off libc.a, which the linker would otherwise take first from here.)"""
    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    own = work / "own"
    own.mkdir()
    for name in ("Scrt1.o", "crt1.o", "rcrt1.o", "crti.o", "crtn.o", "libc.a", "libc.so"):
        shutil.copy(f"/usr/lib/{multiarch}/{name}", own)
    flags = f"-DCMAKE_EXE_LINKER_FLAGS=-B{own}/"
    run(["cmake", "-S", ".", "-B", str(work / "own-default"), "--preset", "default", flags])
    run(["cmake", "--build", str(work / "own-default")])
    run(["ctest", "--test-dir", str(work / "own-default"), "--no-tests=error",
         "--output-junit", "junit.xml"])
    assert skipped(work / "own-default/junit.xml", NATIVE_SKIPS) == []
    run(["cmake", "-S", ".", "-B", str(work / "own-package"), "--preset", "package", flags])
    output = fails(["cmake", "--build", str(work / "own-package")])
    assert f"notices: no Debian package owns {own}/" in flat(output)


def test_clang_tidy() -> None:
    # The Windows-only test is left to the mingw-w64 build, whose warnings
    # are errors: clang-tidy has no compile commands for it here.
    run(["cmake", "--preset", "default"])
    sources = run(["git", "ls-files", "*.cpp", ":!tests/report_test_windows.cpp"]).split()
    run(["xargs", "-P", str(len(os.sched_getaffinity(0))), "-n", "1", "clang-tidy", "--quiet",
         "-p", "build"], stdin="\n".join(sources))


def test_clang_format() -> None:
    sources = run(["git", "ls-files", "*.cpp", "*.hpp"]).split()
    run(["clang-format", "--dry-run", "--Werror", *sources])


def test_an_install_prints_the_report(work: Path) -> None:
    run(["cmake", "--build", "--preset", "default"])
    [line] = printed.block("Install", "cmake --install build --prefix")
    run(["sh", "-ec", line.replace("DIR", str(work / "prefix"))])
    assert run([str(work / "prefix/bin/friday13")]) == run([str(SOURCE / "build/friday13")])


def test_the_readme_test_command_skips_nothing(work: Path) -> None:
    """.ci/run ran the README's test command; its tests again, for their
    results."""
    run(["ctest", "--test-dir", "build", "--no-tests=error", "--output-junit",
         str(work / "default.xml")])
    assert skipped(work / "default.xml", NATIVE_SKIPS) == []

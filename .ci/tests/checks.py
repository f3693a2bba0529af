"""What several checks hold a result to: the report and a full disk, the
tests that skip by design, lintian, a package's files, and where two
releases differ."""

import io
import os
import re
import subprocess
import tarfile
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Sequence

from processes import run
from project import SOURCE, Project

# Tests that skip by design: stdbuf and valgrind reach neither a statically
# linked program nor, under qemu, any program.
BY_DESIGN = (r"(Stdout/ReportWriteFailure\.IsAnErrorNotASuccess/full_line_buffered"
             r"|Memcheck/UnderValgrind\..*)")
NATIVE_SKIPS = rf"^static\.{BY_DESIGN}$"
EMULATED_SKIPS = rf"^(static\.)?{BY_DESIGN}$"
FULL_DISK = "friday13: write error: No space left on device\n"


def report(project: "Project") -> str:
    """The report as this machine's own tested program (of the release's
    linux-HOST build) writes it."""
    return run([str(SOURCE / f"build/linux-{project.host}/friday13")])


def runs_natively(arch: str) -> bool:
    """Whether this machine's kernel runs programs of arch (i386 on amd64)."""
    return subprocess.run(["arch-test", "-n", arch], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode == 0


def report_and_full_disk(command: Sequence[str], expected: str) -> None:
    """The command, a program with whatever starts it, prints the expected
    report and, on a full disk, gives status 1 and the one line."""
    assert run(command) == expected
    with open("/dev/full", "w") as full:
        done = subprocess.run(list(command), stdout=full, stderr=subprocess.PIPE, text=True,
                              check=False)
    assert (done.returncode, done.stderr) == (1, FULL_DISK)


def skipped(junit: Path, allowed: str = "^$") -> List[str]:
    """The tests that ctest's JUnit report shows skipped, but those that the
    regular expression allows."""
    names = [case.get("name", "") for case in ElementTree.parse(junit).iter("testcase")
             if case.get("status") in ("notrun", "disabled")
             or case.find("skipped") is not None]
    return [name for name in names if not re.match(allowed, name)]


def lintian_clean(package: Path, *allowed: str) -> None:
    """lintian finds nothing in the .deb or .dsc but the tags allowed: its
    tags are its standard output (as root, it warns on standard error that
    it should not be). It leaves files of its ELF index in its temporary
    directory: one of the check's."""
    with tempfile.TemporaryDirectory(prefix="friday13-lintian.") as scratch:
        done = subprocess.run(["lintian", "--pedantic", "--display-info",
                               "--display-experimental", str(package)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, check=False,
                              env={**os.environ, "TMPDIR": scratch})
    # A tag's line: "X: PACKAGE[ source]: TAG [WHERE]".
    found = [line for line in done.stdout.splitlines()
             if line.split(": ", 2)[-1].split(" ")[0] not in allowed]
    assert (done.returncode, found) == (0, []), done.stdout + done.stderr


def deb_files(deb: Path) -> List[str]:
    """The paths that a .deb installs."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE,
                          check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        names = [name.removeprefix(".").rstrip("/") for name in archive.getnames()]
    return [name for name in names if name]


def shared_directory(path: str) -> bool:
    """A directory that a package shares with others, left by a purge."""
    return path in ("/usr", "/usr/bin", "/usr/share", "/usr/share/doc", "/usr/share/man",
                    "/usr/share/man/man1")


# How much of diffoscope's report of a file that differs a check shows.
SHOWN_LINES = 300


def listed(directory: Path) -> Dict[str, str]:
    """Each file that the SHA256SUMS in directory lists, and its SHA-256."""
    lines = (directory / "SHA256SUMS").read_text().splitlines()
    return {name: digest for digest, name in (line.split("  ", 1) for line in lines)}


def differences(first: Path, second: Path) -> str:
    """Where the releases in first and second differ: each file that their
    SHA256SUMS list with other checksums, or that one of them lacks, named,
    with diffoscope's report of it, cut to SHOWN_LINES lines; "" where they
    are the same."""
    ours, theirs = listed(first), listed(second)
    found = []
    for name in sorted(set(ours) | set(theirs)):
        if ours.get(name) == theirs.get(name):
            continue
        if name not in ours or name not in theirs:
            found.append(f"{name}: only in {second if name in theirs else first}")
            continue
        report = subprocess.run(["diffoscope", "--text", "-", str(first / name),
                                 str(second / name)], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, check=False).stdout
        lines = report.splitlines()
        cut = f"\n[{len(lines) - SHOWN_LINES} more lines]" if len(lines) > SHOWN_LINES else ""
        found.append(f"{name} differs, as diffoscope sees it:\n"
                     + "\n".join(lines[:SHOWN_LINES]) + cut)
    return "\n\n".join(found)


def sudo_shim(work: Path) -> Path:
    """A directory whose sudo runs what follows it: root's, for a line that
    a user types with sudo."""
    shim = work / "sudo-shim"
    shim.mkdir(exist_ok=True)
    (shim / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    (shim / "sudo").chmod(0o755)
    return shim

"""What the release shipped for Windows: the zip, with the notices of the
runtimes linked into its program, and its program's Authenticode
signature. No Windows runs here, and wine checks no Authenticode trust:
osslsigncode does, with the run's CA."""

import re
import shutil
import zipfile
from pathlib import Path
from typing import List

from accounts import Certificate
from processes import environ, run
from project import SHIP, SOURCE, Project

WORK = SOURCE / "build/ci/windows"


def in_windows(*command: str) -> str:
    """command in the Windows target's build environment."""
    return run(SHIP + ["run", "windows", *command], env=environ(FRIDAY13_OFFLINE="1"))


def test_the_zip_and_its_notices(release: Path, project: Project) -> None:
    with zipfile.ZipFile(release / project.one("windows")) as archive:
        names = archive.namelist()
        for file in ("friday13.exe", "README.md", "LICENSE", "NOTICES.txt"):
            assert any(name.endswith(f"/{file}") for name in names), file
        notices = archive.read(next(name for name in names
                                    if name.endswith("/NOTICES.txt"))).decode()
    lines = notices.splitlines()
    assert any(re.fullmatch(r"   Debian package: mingw-w64-x86-64-dev .* \(source package "
                            r"mingw-w64\)", line) for line in lines)
    assert "   Licence: ZPL-2.1 AND MIT AND BSD-3-Clause" in lines
    assert "/usr/x86_64-w64-mingw32/lib/libmingwex.a" in notices
    assert "Redistributions in binary form must reproduce the accompanying" in notices
    assert "   Licence: GPL-3.0-or-later WITH GCC-exception-3.1" in lines
    assert "GCC RUNTIME LIBRARY EXCEPTION" in notices


def signed_files(release: Path, project: Project, where: Path) -> List[Path]:
    """The program (out of the zip), beside a copy of it with one byte
    changed."""
    where.mkdir(parents=True)
    with zipfile.ZipFile(release / project.one("windows")) as archive:
        program = next(name for name in archive.namelist() if name.endswith("/friday13.exe"))
        (where / "friday13.exe").write_bytes(archive.read(program))
    files = []
    for name in ("friday13.exe",):
        data = bytearray((where / name).read_bytes())
        data[len(data) // 2] ^= 0xFF
        (where / f"changed-{name}").write_bytes(bytes(data))
        files += [where / name, where / f"changed-{name}"]
    return files


def test_the_authenticode_signatures(release: Path, project: Project,
                                     certificate: Certificate) -> None:
    """osslsigncode accepts the program with the run's CA, and refuses it
    with one byte changed."""
    where = WORK / "authenticode"
    shutil.rmtree(where, ignore_errors=True)
    files = signed_files(release, project, where)
    shutil.copy(certificate.authority, where / "ca.pem")
    relative = [str(path.relative_to(SOURCE)) for path in files]
    statuses = in_windows("sh", "-c", 'ca=$1; shift; for f; do osslsigncode verify -CAfile "$ca" '
                          '-in "$f" >/dev/null 2>&1; echo "$f $?"; done', "sh",
                          str((where / "ca.pem").relative_to(SOURCE)), *relative)
    seen = dict(line.rsplit(" ", 1) for line in statuses.splitlines()[-len(files):])
    for path, name in zip(files, relative):
        assert (seen[name] == "0") == (not path.name.startswith("changed-")), (name, seen)

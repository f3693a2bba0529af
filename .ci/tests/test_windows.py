"""What the release shipped for Windows: the zip, with the notices of the
runtimes linked into its program."""

import re
import zipfile
from pathlib import Path

from project import Project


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

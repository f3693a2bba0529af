"""What the packages say of friday13: the .deb's fields, read back as
dpkg-deb builds them, and the licences of the libraries of its programs."""

import shutil
import subprocess
from pathlib import Path

import pytest

from ship.formats import metadata
from ship.log import Fault

CONTROL = """\
Package: friday13
Version: 1.0.0
Architecture: arm64
Maintainer: The friday13 authors <m@example.org>
Homepage: https://example.org/friday13
Depends: libc6 (>= 2.34), libgcc-s1 | libgcc1
Description: count the Fridays the 13th
 For every year from 2001 to 2100.
 .
 And the total.
"""


def deb(tmp_path: Path, control: str) -> Path:
    if shutil.which("dpkg-deb") is None:
        pytest.skip("dpkg-deb (dpkg) is missing")
    tree = tmp_path / "tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN/control").write_text(control)
    out = tmp_path / "friday13_1.0.0_arm64.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def test_the_deb_s_fields(tmp_path: Path) -> None:
    made = deb(tmp_path, CONTROL)
    assert metadata.read(made) == metadata.Metadata(
        "count the Fridays the 13th", " For every year from 2001 to 2100.\n .\n And the total.",
        "The friday13 authors <m@example.org>", "https://example.org/friday13")
    assert metadata.depends(metadata.control(made)) == ("libc6 (>= 2.34)",
                                                        "libgcc-s1 | libgcc1")


def test_a_deb_without_a_field_or_no_deb(tmp_path: Path) -> None:
    made = deb(tmp_path, CONTROL.replace("Homepage: https://example.org/friday13\n", ""))
    with pytest.raises(Fault, match="friday13_1.0.0_arm64.deb has no Homepage$"):
        metadata.read(made)
    (tmp_path / "not.deb").write_text("text")
    with pytest.raises(Fault, match="not.deb cannot be read as a .deb: "):
        metadata.read(tmp_path / "not.deb")


def test_the_licence_of_friday13_and_each_library_once(tmp_path: Path) -> None:
    libraries = tmp_path / "friday13_static.libraries"
    libraries.write_text(
        "libc6-dev:amd64 2.41-12 glibc LGPL-2.1-or-later\n"
        "libc6:amd64 2.41-12 glibc LGPL-2.1-or-later\n"
        "libgcc-14-dev:amd64 14.2.0-19 gcc-14 GPL-3.0-or-later WITH GCC-exception-3.1\n")
    assert metadata.licence(libraries) == (
        "MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1")
    # The Windows program's: the runtime's expression holds MIT again.
    windows = tmp_path / "friday13.exe.libraries"
    windows.write_text(
        "mingw-w64-x86-64-dev:all 12.0.0-4 mingw-w64 ZPL-2.1 AND MIT AND BSD-3-Clause\n"
        "libgcc-14-dev:amd64 14.2.0-19 gcc-14 GPL-3.0-or-later WITH GCC-exception-3.1\n"
        "other:all 1 other Apache-2.0 OR MIT\n")
    assert metadata.licence(windows) == (
        "MIT AND ZPL-2.1 AND BSD-3-Clause AND GPL-3.0-or-later WITH GCC-exception-3.1 AND "
        "(Apache-2.0 OR MIT)")


def test_a_program_without_libraries_is_refused(tmp_path: Path) -> None:
    (tmp_path / "empty.libraries").write_text("")
    with pytest.raises(Fault, match="names no library"):
        metadata.licence(tmp_path / "empty.libraries")

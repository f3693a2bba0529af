from pathlib import Path

import pytest

from ship.environments import root
from ship.release import notices
from ship.log import Fault

NAMES = notices.Names("friday13-1.0.0.tar.gz", "glibc-LIBC.tar.xz",
                      "glibc-LIBC-debian.tar.xz")


def test_the_files_the_linker_took(tmp_path: Path) -> None:
    lib = tmp_path / "usr/lib/x86_64-linux-gnu"
    lib.mkdir(parents=True)
    for name in ("libc.a", "crt1.o", "libstdc++.a"):
        (lib / name).write_text("")
    gcc = tmp_path / "usr/lib/gcc/x86_64-linux-gnu/14"
    gcc.mkdir(parents=True)
    (gcc / "libstdc++.a").symlink_to("../../../x86_64-linux-gnu/libstdc++.a")
    map_file = tmp_path / "friday13_static.map"
    map_file.write_text(
        "Archive member included to satisfy reference by file (symbol)\n\n"
        f"{lib}/libc.a(printf.o)\n                              main.o (printf)\n"
        f"{gcc}/../../../x86_64-linux-gnu/libc.a(vfprintf.o)\n"
        f"{gcc}/libstdc++.a(new_op.o)\n"
        "libfriday13_count.a(friday13.cpp.o)\n"
        f"LOAD {lib}/crt1.o\nLOAD CMakeFiles/friday13_static.dir/src/main.cpp.o\n"
        f"LOAD {lib}/libc.a\n")
    assert notices.linked_files(map_file) == [f"{lib}/crt1.o", f"{lib}/libc.a",
                                              f"{lib}/libstdc++.a"]


def test_a_map_of_no_library(tmp_path: Path) -> None:
    (tmp_path / "empty.map").write_text("LOAD main.o\n")
    with pytest.raises(Fault, match="names no library"):
        notices.linked_files(tmp_path / "empty.map")


def test_the_owner_of_a_file_by_dpkg_s_lists(tmp_path: Path) -> None:
    for name, paths in {"libc6-dev:amd64": "/usr/lib/x86_64-linux-gnu/libc.a\n/usr/include",
                        "libc6-dev:i386": "/usr/lib/x86_64-linux-gnu/libc.a",
                        "libgcc-14-dev": "/usr/lib/gcc/x86_64-linux-gnu/14/libgcc.a",
                        "libc6": "/lib/x86_64-linux-gnu/libc.so.6"}.items():
        (tmp_path / f"{name}.list").write_text(paths + "\n")
    owners = notices.Owners("amd64", tmp_path)
    # Of the architectures that share a file, this machine's; with a merged
    # /usr, a file that its package lists under /lib.
    assert owners.of("/usr/lib/x86_64-linux-gnu/libc.a") == "libc6-dev:amd64"
    assert notices.Owners("i386", tmp_path).of("/usr/lib/x86_64-linux-gnu/libc.a") \
        == "libc6-dev:i386"
    assert owners.of("/usr/lib/gcc/x86_64-linux-gnu/14/libgcc.a") == "libgcc-14-dev"
    assert owners.of("/usr/lib/x86_64-linux-gnu/libc.so.6") == "libc6"
    assert owners.of("/usr/local/lib/libown.a") is None


def test_copyright_lines_whole_and_once_each() -> None:
    text = ("Files: *\nCopyright: 1991-2024 Free Software Foundation, Inc.\n"
            "  Copyright (C) 1991-2024 Free Software Foundation, Inc.  \n"
            "Copyright: none\nCopyright (C) 1991-2024 Free Software Foundation, Inc.\n"
            # Not ASCII: a holder's name, and the sign itself.
            "Copyright: 2010 Rico Schüller\n Copyright © 1991-2024 Unicode, Inc.\n")
    assert notices.copyright_lines(text) == [
        "Copyright: 1991-2024 Free Software Foundation, Inc.",
        "Copyright (C) 1991-2024 Free Software Foundation, Inc.",
        "Copyright: 2010 Rico Schüller", "Copyright © 1991-2024 Unicode, Inc."]


@pytest.mark.parametrize("environment, says", [
    (None, ["friday13_static was not built in one of friday13's build environments",
            "FRIDAY13_ARCH=armel FRIDAY13_TRIPLET=arm-linux-gnueabi FRIDAY13_QEMU=qemu-arm "
            "cmake --preset linux -DCMAKE_EXE_LINKER_FLAGS=-BDIR/lib/"]),
    ("Suite: bookworm\nName: Debian 12 (bookworm)\nSecurity-Architectures: amd64 arm64\n",
     ["It is the C library of Debian 12 (bookworm) for armel. That release's\nsecurity suite "
      "no longer carries armel", "python3 -m ship run linux-armel cmake "
      "--preset linux -DCMAKE_EXE_LINKER_FLAGS=-B/src/libc/lib/"]),
    ("Suite: bookworm\nName: Debian 12 (bookworm)\nSecurity-Architectures: armel arm64\n",
     ["security suite still carries armel: Debian still gives this library\nsecurity updates."]),
])
def test_the_relinking_and_whether_debian_still_mends_the_library(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, environment: str, says: list[str]) -> None:
    path = tmp_path / "environment"
    if environment is not None:
        path.write_text(environment)
    monkeypatch.setattr(root, "ENVIRONMENT", path)
    text = notices.relink("friday13_static", "linux-armel", "armel", "libc6-dev:armel",
                          "2.36-9+deb12u10", NAMES)
    for said in says:
        assert said in text
    assert ("- glibc-2.36-9+deb12u10.tar.xz: the library's source, the file glibc-2.36.tar.xz\n"
            "  of Debian's package glibc-source 2.36-9+deb12u10, unchanged;\n") in text
    assert "    tar -xzf friday13-1.0.0.tar.gz && cd friday13-1.0.0\n" in text

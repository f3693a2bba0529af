import os
import shutil
import subprocess
from pathlib import Path
from typing import Dict, Optional, Tuple, cast

import apt_pkg
import pytest

from ship.environments import sysroots, updates
from ship.environments.root import SYSROOT_PACKAGES, Package


def test_a_sysroot_s_absolute_links_point_into_it(tmp_path: Path) -> None:
    lib = tmp_path / "usr/lib/aarch64-linux-gnu"
    lib.mkdir(parents=True)
    (lib / "libm.so.6").write_text("the library")
    (lib / "libm.so").symlink_to("/usr/lib/aarch64-linux-gnu/libm.so.6")
    (lib / "libc.so.6").symlink_to("libc-2.41.so")
    (tmp_path / "usr/include").symlink_to("/usr/lib")
    sysroots.relative_links(tmp_path)
    assert os.readlink(lib / "libm.so") == "libm.so.6"
    assert (lib / "libm.so").read_text() == "the library"
    assert os.readlink(lib / "libc.so.6") == "libc-2.41.so"
    assert os.readlink(tmp_path / "usr/include") == "lib"


@pytest.mark.skipif(shutil.which("dpkg-deb") is None, reason="dpkg-deb (dpkg) is missing")
@pytest.mark.parametrize("prefix, sums", [
    ("", ["d41d8cd98f00b204e9800998ecf8427e  usr/src/glibc/glibc-2.41.tar.xz",
          "0cc175b9c0f1b6a831c399e269772661  usr/share/doc/glibc-source/copyright"]),
    ("usr/src/glibc/", ["d41d8cd98f00b204e9800998ecf8427e  glibc-2.41.tar.xz"]),
])
def test_md5sums_below_a_prefix(tmp_path: Path, prefix: str, sums: list[str]) -> None:
    tree = tmp_path / "tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN/control").write_text(
        "Package: glibc-source\nVersion: 2.41-12\nArchitecture: all\n"
        "Maintainer: m <m@example.org>\nDescription: d\n")
    (tree / "DEBIAN/md5sums").write_text(
        "d41d8cd98f00b204e9800998ecf8427e  usr/src/glibc/glibc-2.41.tar.xz\n"
        "0cc175b9c0f1b6a831c399e269772661  usr/share/doc/glibc-source/copyright\n")
    deb = tmp_path / "glibc-source.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(deb)],
                   check=True, stdout=subprocess.DEVNULL)
    assert sysroots.md5sums(deb, prefix) == "".join(line + "\n" for line in sums)
    assert sysroots.deb_field(deb, "${Package}:${Architecture} ${Version} ${source:Package}") \
        == "glibc-source:all 2.41-12 glibc-source"


class Version:
    def __init__(self, arch: str) -> None:
        self.arch = arch


class Cache:
    """Of each (name, architecture) that apt knows, its candidate's."""

    def __init__(self, known: Dict[Tuple[str, str], str]) -> None:
        self.known = known

    def __getitem__(self, key: Tuple[str, str]) -> Tuple[str, str]:
        if key not in self.known:
            raise KeyError(key)
        return key

    def get_candidate_ver(self, key: Tuple[str, str]) -> Optional[Version]:
        return Version(self.known[key]) if self.known[key] else None


def test_each_sysroot_package_of_its_architecture_or_of_all() -> None:
    # Debian 13's kernel headers are one package for all architectures.
    cache = Cache({(name, "arm64"): "arm64" for name in SYSROOT_PACKAGES}
                  | {("linux-libc-dev", "arm64"): "all"})
    requests = sysroots.requests_of(
        cast(apt_pkg.Cache, cache), cast(apt_pkg.DepCache, cache), "arm64",
        {"libc6-dev:arm64": "2.41-12", "linux-libc-dev:all": "6.12.57-1", "libc6:amd64": "9"})
    assert requests == ["libc6:arm64", "libc6-dev:arm64=2.41-12", "linux-libc-dev=6.12.57-1",
                        "libgcc-s1:arm64", "libstdc++6:arm64", "libgtest-dev:arm64"]


def test_the_packages_whose_candidate_is_another_version() -> None:
    candidates = {("make", "amd64"): "4.4.1-2", ("gzip", "amd64"): "1.13-1",
                  ("libc6", "arm64"): "2.41-12+deb13u1", ("dpkg-dev", "amd64"): "1.22.21"}
    packages = [Package("amd64", "make:amd64", "4.4.1-2"), Package("amd64", "gzip:amd64", "1.12"),
                Package("amd64", "dpkg-dev:all", "1.22.21"),
                Package("amd64", "gone:amd64", "1"),
                Package("arm64", "libc6:arm64", "2.41-12"),
                Package("sources", "glibc-source:all", "2.41-12")]
    assert updates.newer(packages, "amd64", lambda name, arch: candidates.get((name, arch))) == [
        "gzip: 1.12, now 1.13-1", "gone: 1, now (none)",
        "libc6:arm64: 2.41-12, now 2.41-12+deb13u1"]


@pytest.mark.skipif(shutil.which("dpkg-query") is None, reason="dpkg-query (dpkg) is missing")
def test_a_system_seen_from_outside_lists_what_its_dpkg_has_installed(tmp_path: Path) -> None:
    status = tmp_path / "var/lib/dpkg/status"
    status.parent.mkdir(parents=True)
    status.write_text(
        "Package: gzip\nStatus: install ok installed\nArchitecture: s390x\nVersion: 1.12-1\n"
        "Maintainer: m <m@example.org>\nDescription: d\n\n"
        "Package: gone\nStatus: deinstall ok config-files\nArchitecture: s390x\nVersion: 1\n"
        "Maintainer: m <m@example.org>\nDescription: d\n\n"
        "Package: perl-modules-5.36\nStatus: install ok installed\nArchitecture: all\n"
        "Version: 5.36.0-7+deb12u3\nMaintainer: m <m@example.org>\nDescription: d\n")
    system = updates.System(tmp_path, "s390x")
    assert system.packages() == [Package("s390x", "gzip:s390x", "1.12-1"),
                                 Package("s390x", "perl-modules-5.36:all", "5.36.0-7+deb12u3")]
    # Its own status, keys and architecture; no other sources.
    settings = updates.options(tmp_path / "check", system)
    assert settings["Dir::State::status"] == str(status)
    assert settings["APT::Architectures"] == "s390x"
    assert settings["Dir::Etc::SourceParts"] == str(tmp_path / "check/sources.list.d")

"""The notices of a statically linked program: for each library whose code
the linker put into it, the Debian package it came from, its licence and
copyright lines and the full licence texts that travel with a binary.

Which libraries: the linker's map of the program itself (the archive members
it took, the start files it loaded). The texts: the toolchain's own files,
/usr/share/doc/PKG/copyright and the licences under /usr/share/common-licenses
that it names, so that they follow every update of the toolchain. A file of
a build environment's sysroot belongs to the package it was unpacked from
there. Run by the build (friday13_link_notices(), cmake/notices.cmake)."""

import glob
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from ship.log import die
from ship.environments import root
from ship.environments.root import host_arch, read_packages
from ship import tables
from ship.tables import glibc_tarball
from ship.run import output

# The libraries that may be linked in, by Debian source package (a regex): a
# name, and the licence as an SPDX expression. A library not named here
# stops the build, so that no code reaches a download without its notice.
LIBRARIES = (
    (r"^glibc$", "The GNU C Library", "LGPL-2.1-or-later"),
    (r"^gcc-[0-9]+(-cross(-[a-z]+)?)?$|^gcc-mingw-w64$",
     "The GCC runtime libraries (libgcc, libstdc++)", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    (r"^mingw-w64$", "The mingw-w64 runtime (and winpthreads where linked)",
     "ZPL-2.1 AND MIT AND BSD-3-Clause"),
    (r"^wasi-libc$", "The WASI C library (wasi-libc)",
     "CC0-1.0 AND BSD-2-Clause AND MIT AND ISC AND BSD-3-Clause"),
    (r"^llvm-toolchain-[0-9]+$", "LLVM's runtime libraries (libc++, libc++abi, compiler-rt)",
     "Apache-2.0 WITH LLVM-exception"),
)


def read(path: Path) -> str:
    """A text as its bytes are, whatever its encoding."""
    return path.read_text(encoding="utf-8", errors="surrogateescape")


def linked_files(map_file: Path) -> List[str]:
    """What the linker took, by real paths: the archives it took members from
    and the objects it loaded whole (start files), whose code is in the
    program."""
    files = []
    for line in read(map_file).splitlines():
        # GNU ld's map: ARCHIVE(MEMBER) at the line's start, LOAD OBJECT;
        # lld's: ARCHIVE(MEMBER):(SECTION) or OBJECT:(SECTION) after the
        # addresses.
        found = (re.match(r"^(/[^ (]+\.a)\(", line) or re.match(r"^LOAD (/[^ ]+\.o)$", line)
                 or re.search(r"\s(/[^ (]+\.a)\([^ ]*\):\(", line)
                 or re.search(r"\s(/[^ (]+\.o):\(", line))
        if found:
            files.append(os.path.realpath(found.group(1)))
    if not files:
        die(f"notices: the linker's map {map_file} names no library")
    return sorted(set(files))


class Owners:
    """The Debian package that owns a file, as dpkg's database lists them
    (/var/lib/dpkg/info/PACKAGE.list), read once."""

    def __init__(self, host: str, info: Path = Path("/var/lib/dpkg/info")) -> None:
        self.host = host
        self.owners: Dict[str, List[str]] = {}
        for listing in sorted(info.glob("*.list")):
            for path in read(listing).splitlines():
                self.owners.setdefault(path, []).append(listing.name[:-len(".list")])

    def of(self, path: str) -> Optional[str]:
        """Its package, NAME or NAME:ARCH (of several architectures that share
        a Multi-Arch: same file, this machine's); with a merged /usr, the
        package may name the file under /lib rather than /usr/lib."""
        short = re.sub(r"^/usr/", "/", path)
        for candidate in (path, short, "/usr" + path):
            names = sorted(self.owners.get(candidate, []))
            if names:
                ours = [name for name in names if name.endswith(f":{self.host}")]
                return ours[0] if ":" in names[0] and ours else names[0]
        return None


def package_of(path: str, owners: Owners) -> Tuple[str, str, str]:
    """The package that owns path: NAME[:ARCH], VERSION, SOURCE. In a sysroot
    (/sysroot/ARCH), the package it was unpacked from, as the environment's
    list of packages names it; elsewhere, dpkg's."""
    name: Optional[str] = None
    inside = re.match(r"^(/sysroot/[^/]+)(/.*)$", path)
    if inside:
        sysroot, short = inside.group(1), re.sub(r"^/usr/", "/", inside.group(2))
        for listing in sorted(glob.glob(f"{sysroot}/DEBIAN/*.list")):
            entries = set(read(Path(listing)).splitlines())
            if f".{short}" in entries or f"./usr{short}" in entries:
                name = Path(listing).name[:-len(".list")]
                break
        if name:
            arch = Path(sysroot).name
            for package in read_packages(root.PACKAGES):
                if package.part == arch and package.name == name:
                    return package.name, package.version, package.source
    else:
        name = owners.of(path)
    if not name:
        die(f"notices: no Debian package owns {path}, so its licence is not known; a shipped "
            "program links only the files of Debian's packages")
    version, source = output(["dpkg-query", "-W", "-f=${Version} ${source:Package}", name],
                             what="notices").split(" ")
    return name, version, source


@dataclass
class Linked:
    """A package whose code is in the program: its files, and where its
    documentation is (a sysroot's, or the root's)."""
    name: str
    version: str
    source: str
    root: str
    files: List[str] = field(default_factory=list)


def copyright_lines(text: str) -> List[str]:
    lines = [line.strip() for line in text.splitlines()
             if re.search(r"[Cc]opyright.*[0-9][0-9][0-9][0-9]", line)]
    return list(dict.fromkeys(lines))


@dataclass(frozen=True)
class Names:
    """The release's files that the relinking names: the source tarball, and
    the C library's two, LIBC standing for its Debian version."""
    source: str
    libc_source: str
    libc_debian: str


@dataclass(frozen=True)
class Relinking:
    """How the relinking is said: whether the library still gets security
    updates, how to build, the command's prefix and where the library is."""
    updates: str
    how: str
    run: str
    libc: str


def relinking(program: str, build: str, arch: str) -> Relinking:
    """In a build environment, which records its Debian release, the
    program's own environment; elsewhere, any Debian with the README's
    packages."""
    if not root.ENVIRONMENT.exists():
        return Relinking(
            f"{program} was not built in one of friday13's build environments, which\n"
            "record whether its Debian release still gives this library security updates.",
            "To relink the program with a modified C library installed in DIR (its\n"
            "libc.a and start files such as crt1.o in DIR/lib), on Debian with the\n"
            "packages that the source's README names:",
            "".join(f"{name}={value} " for name, value in
                    tables.load().architecture(arch).variables().items()) if arch else "",
            "DIR")
    from debian.deb822 import Deb822

    with root.ENVIRONMENT.open(encoding="utf-8") as file:
        environment = Deb822(file)
    name = environment.get("Name", "")
    if arch in environment.get("Security-Architectures", "").split():
        updates = (f"It is the C library of {name} for {arch}. That release's\n"
                   f"security suite still carries {arch}: Debian still gives this library\n"
                   "security updates.")
    else:
        updates = (f"It is the C library of {name} for {arch}. That release's\n"
                   f"security suite no longer carries {arch}: Debian gives this library no\n"
                   "further security updates, and the program keeps any flaw that a later\n"
                   "one would mend.")
    return Relinking(
        updates, "To relink the program with a modified C library: put its libc.a and start\n"
        "files (such as crt1.o) in libc/lib of the unpacked source, then build in\n"
        "the program's own build environment, where the source is /src, on a\n"
        "Debian amd64 machine that has what the source's README names for the\n"
        "build environments, as any user:", f"python3 -m ship run {build} ", "/src/libc")


def relink(program: str, build: str, arch: str, package: str, version: str,
           names: Names) -> str:
    """Why the C library may be in the program (the LGPL's section 6) and how
    to relink it: the release carries the library's exact source."""
    tree = names.source.removesuffix(".tar.gz")
    said = relinking(program, build, arch)
    updates, how, run, libc = said.updates, said.how, said.run, said.libc
    return f"""
The GNU C Library and your right to relink
------------------------------------------

{program} contains the GNU C Library {version} (Debian's package
{package}), linked statically.

{updates}

Its licence, the GNU Lesser General Public License 2.1 (below), lets you
modify the library and relink the program with your version (section 6).
For that the release that holds this file holds everything:

- {names.source}: the whole source of the program;
- {names.libc_source.replace("LIBC", version)}: the library's source, the file \
{glibc_tarball(version)}
  of Debian's package glibc-source {version}, unchanged;
- {names.libc_debian.replace("LIBC", version)}: Debian's patches and build files for
  it (the debian/ directory of that package).

{how}

    tar -xzf {names.source} && cd {tree}
    {run}cmake --preset linux -DCMAKE_EXE_LINKER_FLAGS=-B{libc}/lib/
    {run}cmake --build --preset linux --target friday13_static

The relinked program is build/{build}/static/friday13.
"""


def linked_packages(map_file: Path, owners: Owners) -> Dict[str, Linked]:
    """The packages whose files the linker's map names, each with them."""
    linked: Dict[str, Linked] = {}
    for path in linked_files(map_file):
        name, package_version, source = package_of(path, owners)
        sysroot = re.match(r"^(/sysroot/[^/]+)/", path)
        package = linked.setdefault(name, Linked(name, package_version, source, ""))
        package.files.append(path)
        # A sysroot's package has its documentation in the sysroot.
        package.root = sysroot.group(1) if sysroot else ""
    return linked


@dataclass
class Notices:
    """The parts of NOTICES.txt as they are written, a library after
    another, and the .libraries list beside it."""
    summary: str = ""
    libraries: str = ""
    texts: str = ""
    # The licence texts already shown, by their real path.
    shown: List[str] = field(default_factory=list)

    def add(self, number: int, title: str, spdx: str, package: Linked, program: str) -> None:
        plain = package.name.split(":")[0]
        copyright = Path(f"{package.root}/usr/share/doc/{plain}/copyright")
        if not copyright.exists():
            die(f"notices: {copyright} of {package.name}, linked into {program}, is missing")
        text = read(copyright)
        holders = "".join(f"     {line}\n" for line in copyright_lines(text))
        qualified = package.name
        # dpkg names a package of one architecture only by its name.
        if ":" not in qualified:
            qualified += ":" + output(["dpkg-query", "--show", "--showformat=${Architecture}",
                                       package.name], what="notices")
        self.libraries += f"{qualified} {package.version} {package.source} {spdx}\n"
        linked_from = "\n     ".join(package.files)
        self.summary += (f"{number}. {title}\n"
                         f"   Debian package: {package.name} {package.version} "
                         f"(source package {package.source})\n"
                         f"   Licence: {spdx}\n"
                         f"   Linked in from:\n     {linked_from}\n"
                         f"   Copyright lines (the full notices are in section {number} below):\n"
                         f"{holders}\n")
        # The package's copyright file, then each licence it refers to, once.
        self.texts += (f"\n{number}. {title}: /usr/share/doc/{plain}/copyright of {package.name} "
                       f"{package.version}\n\n{text}")
        referred = re.findall(r"/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]", text)
        for licence in dict.fromkeys(referred):
            if not os.path.exists(licence):
                continue
            real = os.path.realpath(licence)
            if real in self.shown:
                self.texts += f"\n({licence}: see above.)\n"
                continue
            self.shown.append(real)
            self.texts += f"\n{licence}, referred to above:\n\n{read(Path(real))}"


def write(map_file: Path, program: str, out: Path, build: str, arch: str, version: str,
          names: Names) -> None:
    """Writes out, the notices of program of build (linux-ARCH, windows or wasm),
    and beside it out less its .txt plus .libraries: the same libraries for
    the bills of materials, a line "NAME:ARCH VERSION SOURCE SPDX" each."""
    linked = linked_packages(map_file, Owners(host_arch()))
    notices, glibc, number, matched = Notices(), None, 0, set()
    for pattern, title, spdx in LIBRARIES:
        for package in linked.values():
            if re.search(pattern, package.source):
                matched.add(package.name)
                number += 1
                notices.add(number, title, spdx, package, program)
                glibc = package if package.source == "glibc" else glibc
    for package in linked.values():
        if package.name not in matched:
            die(f"notices: {', '.join(package.files)} of {package.name} (source package "
                f"{package.source}) is linked into {program}, and ship/release/notices.py names no "
                "licence for it")
    # The GNU C Library is under the LGPL: section 6 lets a program contain it
    # when its users may relink the program with a modified library.
    relinking = relink(program, build, arch, glibc.name, glibc.version, names) if glibc else ""
    out.with_suffix(".libraries").write_text(notices.libraries, encoding="utf-8")
    out.write_text(f"""Notices for {program} of friday13 {version} ({build})
=====================================================

{program} is friday13's own code, under the MIT licence (the file LICENSE),
linked statically with code from the libraries below. The linker's map of
this very program names them; their notices are those of the Debian
packages it took them from.

{notices.summary}{relinking}
Full notices and licence texts
------------------------------
{notices.texts}""", encoding="utf-8", errors="surrogateescape")

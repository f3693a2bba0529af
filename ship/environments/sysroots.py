"""Run inside a new build environment's root, as the last step of its
making: unpacks each sysroot (in /sysroot/ARCH, that architecture's C
library and runtime from the Debian release's own packages) and the C
library's sources (/glibc-source/VERSION), and writes the list of packages
of the root, of each sysroot and of the sources, /etc/friday13/packages.
With a pinned list (a build record's "PART NAME:ARCH VERSION" lines), every
one at its pinned version, and the root must hold exactly the pinned
packages."""

import glob
import os
import shutil
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import apt_pkg
from debian.debfile import DebFile
from debian.deb822 import Deb822, Release

from ship import tables
from ship.log import die, say
from ship.environments.root import (ENVIRONMENT, PACKAGES, SYSROOT_PACKAGES, Package, host_arch,
                                    read_packages)
from ship.run import output, pipe, run
from ship.run import status as run_status


# A package's NAME:ARCH VERSION SOURCE, as dpkg-query and dpkg-deb show it.
FIELDS = "${Package}:${Architecture} ${Version} ${source:Package}"


def installed(host: str) -> List[Package]:
    """The root's packages."""
    text = output(["dpkg-query", "-W", f"-f={FIELDS}\\n"], what="environment")
    return [Package(host, *line.split(" ")) for line in text.splitlines()]


def package_of(deb: Path, part: str) -> Package:
    return Package(part, *deb_field(deb, FIELDS).split(" "))


def deb_field(deb: Path, showformat: str) -> str:
    return output(["dpkg-deb", "--show", f"--showformat={showformat}", str(deb)],
                  what="environment")


def control_member(deb: Path, name: str) -> str:
    """A file of the package's control archive, or "" where it has none."""
    control = DebFile(str(deb)).control
    if not control.has_file(name):
        return ""
    return str(control.get_content(name, encoding="utf-8"))


def md5sums(deb: Path, prefix: str) -> str:
    """The MD5 sums of the package's files below prefix, which are unpacked
    without it, as md5sum --check reads them."""
    sums = control_member(deb, "md5sums")
    kept = [line[:34] + line[34 + len(prefix):] for line in sums.splitlines()
            if line[34:].startswith(prefix)]
    return "\n".join(kept) + "\n"


def download(title: str, arch: str, requests: List[str], directory: Path) -> List[Path]:
    """Downloads the requests (NAME[:ARCH][=VERSION] each) into directory, all
    at once; their files, in the same order."""
    directory.mkdir(parents=True, exist_ok=True)
    # apt downloads as its own user where it has one.
    directory.chmod(0o777)
    status = run_status(["apt-get", "download", "-q", *requests], what=f"environment {title}",
                        cwd=directory)
    found = []
    for request in requests:
        base = request.split(":")[0].split("=")[0]
        matches = sorted(glob.glob(f"{glob.escape(str(directory))}/{glob.escape(base)}_*.deb"))
        if matches:
            found.append(Path(matches[0]))
    if status != 0 or len(found) != len(requests):
        die(f"environment {title} {arch}: the archive failed for {' '.join(requests)}, "
            "as apt said above")
    return found


def relative_links(sysroot: Path) -> None:
    """Makes each absolute link below sysroot/usr relative: it would point out
    of the sysroot, into the root."""
    for directory, directories, files in os.walk(sysroot / "usr"):
        for name in directories + files:
            link = Path(directory, name)
            if link.is_symlink():
                target = os.readlink(link)
                if target.startswith("/"):
                    link.unlink()
                    link.symlink_to(os.path.relpath(f"{sysroot}{target}", directory))


def requests_of(cache: apt_pkg.Cache, depcache: apt_pkg.DepCache, arch: str,
                pinned: Dict[str, str]) -> List[str]:
    """What to download of each sysroot package: the architecture's own, or
    the one for all architectures (Debian 13's kernel headers), at the pinned
    version if there is one."""
    requests = []
    for package in SYSROOT_PACKAGES:
        listed, request = f"{package}:{arch}", f"{package}:{arch}"
        try:
            candidate = depcache.get_candidate_ver(cache[package, arch])
        except KeyError:
            candidate = None
        if candidate is None or candidate.arch != arch:
            listed, request = f"{package}:all", package
        if listed in pinned:
            request += f"={pinned[listed]}"
        requests.append(request)
    return requests


def make_sysroot(title: str, arch: str, pinned: Dict[str, str], cache: apt_pkg.Cache,
                 depcache: apt_pkg.DepCache) -> Tuple[List[Package], Optional[str]]:
    """Unpacks the sysroot of arch; its packages, and its C library's source
    version."""
    say(f"environment {title}: the sysroot of {arch}")
    sysroot, debs = Path("/sysroot", arch), Path("/sysroot/.debs", arch)
    shutil.rmtree(sysroot, ignore_errors=True)
    shutil.rmtree(debs, ignore_errors=True)
    # One /usr, as Debian's own systems have: the packages of Debian 12
    # still put the C library in /lib.
    for directory in ("usr/lib", "usr/lib64", "usr/bin", "usr/sbin", "DEBIAN"):
        (sysroot / directory).mkdir(parents=True)
    for directory in ("lib", "lib64", "bin", "sbin"):
        (sysroot / directory).symlink_to(f"usr/{directory}")
    lines: List[Package] = []
    symbols, libc = "", None
    requests = requests_of(cache, depcache, arch, pinned)
    for package, deb in zip(SYSROOT_PACKAGES, download(title, arch, requests, debs)):
        pipe(["dpkg-deb", "--fsys-tarfile", str(deb)],
             ["tar", "-x", "--keep-directory-symlink", "-C", str(sysroot)], what="environment")
        # dpkg-shlibdeps reads a library's dependency from the symbols file
        # of the package build tree (DEBIAN/) that it is found in.
        symbols += control_member(deb, "symbols")
        lines.append(package_of(deb, arch))
        name = lines[-1].name
        listing = pipe(["dpkg-deb", "--fsys-tarfile", str(deb)], ["tar", "-t"], what="environment")
        (sysroot / "DEBIAN" / f"{name}.list").write_text(listing)
        # What the root's check holds the files against.
        (sysroot / "DEBIAN" / f"{name}.md5sums").write_text(md5sums(deb, ""))
        if package == "libc6-dev":
            libc = deb_field(deb, "${source:Version}")
    (sysroot / "DEBIAN" / "symbols").write_text(symbols)
    relative_links(sysroot)
    shutil.rmtree(debs)
    return lines, libc


def glibc_source(title: str, arch: str, version: str) -> Package:
    """Unpacks Debian's glibc-source of version in /glibc-source/VERSION,
    which friday13's release carries beside the programs; its package."""
    say(f"environment {title}: glibc-source {version}")
    debs, tree = Path("/glibc-source/.debs"), Path("/glibc-source", version)
    shutil.rmtree(debs, ignore_errors=True)
    shutil.rmtree(tree, ignore_errors=True)
    [deb] = download(title, arch, [f"glibc-source={version}"], debs)
    tree.mkdir(parents=True)
    pipe(["dpkg-deb", "--fsys-tarfile", str(deb)],
         ["tar", "-x", "--strip-components=4", "-C", str(tree), "./usr/src/glibc"],
         what="environment")
    Path(f"{tree}.md5sums").write_text(md5sums(deb, "usr/src/glibc/"))
    package = package_of(deb, "sources")
    shutil.rmtree(debs)
    return package


def security_architectures(suite: str) -> str:
    """The architectures that the release's security suite still carries, as
    its Release file says."""
    [path] = glob.glob(f"/var/lib/apt/lists/*_{suite}-security_InRelease") or [""]
    if not path:
        die(f"environment {suite}: apt has no InRelease of {suite}-security")
    with open(path, encoding="utf-8") as file:
        return str(Release(file).get("Architectures", ""))


def describe(suite: str, title: str, sysroots: List[str]) -> None:
    """The root's own record of its Debian release, and the package lists of
    the sysroots' architectures."""
    environment = Deb822()
    environment["Suite"] = suite
    environment["Name"] = title
    environment["Security-Architectures"] = security_architectures(suite)
    ENVIRONMENT.write_text(environment.dump())
    for arch in sysroots:
        run(["dpkg", "--add-architecture", arch], what=f"environment {title}")
    if sysroots:
        say(f"environment {title}: the package lists of {' '.join(sysroots)}")
        run(["apt-get", "update", "-q", "--error-on=any"],
            what=f"environment {title} {' '.join(sysroots)}: the archive failed")


def same_as_pinned(title: str, host: str, packages: List[Package],
                   pinned: List[Package]) -> None:
    """Stops unless the root holds exactly the pinned packages of host."""
    have = {f"{p.name} {p.version}" for p in packages}
    want = {f"{p.name} {p.version}" for p in pinned if p.part == host}
    if have != want:
        die(f"environment {title} {host}: apt made another root than the pinned one; "
            "not installed:\n  " + "\n  ".join(sorted(want - have))
            + "\ninstalled instead:\n  " + "\n  ".join(sorted(have - want)))


def main(suite: str, sysroots: List[str], pinned_path: Optional[Path]) -> None:
    loaded = tables.load()
    title = loaded.release(suite).title
    host = host_arch()
    describe(suite, title, sysroots)
    packages = installed(host)
    pinned: List[Package] = read_packages(pinned_path) if pinned_path else []
    if pinned_path:
        same_as_pinned(title, host, packages, pinned)

    # The C library whose source each program contains: each sysroot's, and
    # the root's own where this Debian release builds for its architecture.
    libc: List[Tuple[str, str]] = []
    if loaded.architecture(host).suite == suite:
        libc.append((host, output(["dpkg-query", "-W", "-f=${source:Version}",
                                   f"libc6-dev:{host}"], what="environment")))
    apt_pkg.init()
    cache = apt_pkg.Cache(None)
    depcache = apt_pkg.DepCache(cache)
    for arch in sysroots:
        lines, version = make_sysroot(
            title, arch, {p.name: p.version for p in pinned if p.part == arch}, cache, depcache)
        packages += lines
        if version is not None:
            libc.append((arch, version))
    done = set()
    for arch, version in libc:
        if version not in done:
            packages.append(glibc_source(title, arch, version))
            done.add(version)
    PACKAGES.write_text("".join(line + "\n" for line in sorted(p.listed() for p in packages)))

"""The Debian source package of a release, as apt-get source fetches it
and dpkg-buildpackage or sbuild builds it: the source tarball as its
.orig.tar.gz (the same bytes), its debian/ in a .debian.tar.xz, and the
.dsc that names both, made by dpkg-source -b in a build environment and
signed inline with the release's key where there is one, dated as
facts.signed so that signing again gives the same bytes. debian/ is written
from what friday13's own .deb and files say (the description, maintainer,
homepage, section and priority; doc/changelog, doc/copyright) and from the
files beside this module: rules, which builds with the project's own
preset, flags and strip, so that its .deb holds the very program of the
release's, and the autopkgtest that checks the installed program's report
against the tests' calendar."""

import os
import re
import shutil
from pathlib import Path
from typing import List, Optional, Tuple

from debian.deb822 import Deb822

from ship import run
from ship.formats import metadata, source, targets
from ship.log import die
from ship.words import plan
from ship.words.plan import MORE, Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables

# The kinds of its three files.
DSC, ORIG, DEBIAN = Kind("dsc"), Kind("orig"), Kind("debian")
# What debian/ holds besides what is written from the project.
TEMPLATE = Path(__file__).parent / "debian"
# Where the step works, in the source; a signed .dsc is signed from there.
WORK = "build/dsc"
# The policy that debian/ follows, as Debian 12's lintian knows it.
STANDARDS = "4.6.2"
# What building needs besides cmake, whose version CMakeLists.txt names.
BUILD_DEPENDS = ("debhelper-compat (= 13)", "libgtest-dev")


def files(tables_: Tables, facts: Facts) -> Tuple[str, str, str]:
    """The .dsc, the upstream tarball and debian/'s, as the tables name
    them."""
    dsc, orig, debian = tables_.downloads.files("dsc", facts.version)
    return dsc, orig, debian


def steps(tables_: Tables, facts: Facts, main: str) -> List[Step]:
    """dpkg-source in main; with a key, the .dsc signed on the builder."""
    dsc, orig, debian = files(tables_, facts)
    made = (Artifact(orig, ORIG), Artifact(debian, DEBIAN))
    if not facts.key:
        return [plan.action_step("dsc", main, action, (*made, Artifact(dsc, DSC)),
                                 reads=(source.SOURCE, targets.DEB))]
    return [plan.action_step("dsc", main, action, made, reads=(source.SOURCE, targets.DEB)),
            Step("dsc-signature", "", plan.clearsigned(facts, f"{WORK}/{dsc}", dsc),
                 (Artifact(dsc, DSC),), reads=("dsc",))]


def action(path: Path, _: str) -> None:
    """The release's step that makes the source package in WORK, by the plan
    at path, and puts what the plan says the step writes into the release:
    all three files, or, where the release signs the .dsc from WORK, the
    other two."""
    release, stage = plan.read(path), plan.stage(path)
    [dsc], [orig] = release.of(DSC), release.of(ORIG)
    work = path.parent.parent / Path(WORK).name
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    [tarball] = release.of(source.SOURCE)
    shutil.copyfile(stage / tarball.name, work / orig.name)
    env = {**run.plain(), "SOURCE_DATE_EPOCH": str(release.facts.epoch)}
    run.run(["tar", "-xzf", orig.name], what="dsc", cwd=work, env=env)
    tree = work / tarball.name.removesuffix(".tar.gz")
    deb = stage / release.of(targets.DEB)[0].name
    write_debian(tree, metadata.read(deb), metadata.control(deb), debian_version(dsc.name),
                 release.facts.base)
    settled(tree / "debian", release.facts.epoch)
    run.run(["dpkg-source", "-b", tree.name], what="dsc", cwd=work, env=env)
    for written in release.step("dsc").writes:
        shutil.copyfile(work / written.name, stage / written.name)


def settled(debian: Path, epoch: int) -> None:
    """debian/'s modes and times as the source tarball's, whatever the
    checkout's umask and clock: 755 for a directory or a program, else 644,
    and epoch."""
    for path in [debian, *debian.rglob("*")]:
        path.chmod(0o755 if path.is_dir() or path.stat().st_mode & 0o100 else 0o644)
        os.utime(path, (epoch, epoch))


def debian_version(dsc: str) -> str:
    """The version of the source package that the .dsc is named for."""
    return dsc.removeprefix("friday13_").removesuffix(".dsc")


def write_debian(tree: Path, deb: metadata.Metadata, fields: Deb822, version: str,
                 base: str) -> None:
    """tree's debian/: the files beside this module, the changelog and
    copyright of doc/, the control file, and the watch file by which uscan
    finds a newer source tarball where the release at base is published
    (its page links its tarball)."""
    shutil.copytree(TEMPLATE, tree / "debian")
    changelog = (tree / "doc/changelog").read_text(encoding="utf-8")
    upstream = version.rpartition("-")[0]
    if not changelog.startswith(f"friday13 ({upstream}) "):
        die(f"dsc: doc/changelog's newest entry is not version {upstream}")
    (tree / "debian/changelog").write_text(
        changelog.replace(f"({upstream})", f"({version})", 1), encoding="utf-8")
    shutil.copyfile(tree / "doc/copyright", tree / "debian/copyright")
    (tree / "debian/control").write_text(control(tree, deb, fields), encoding="utf-8")
    (tree / "debian/watch").write_text(f"version=4\n{base}/ friday13-(\\d[\\d.]*)\\.tar\\.gz\n",
                                       encoding="utf-8")


def control(tree: Path, deb: metadata.Metadata, fields: Deb822) -> str:
    """debian/control: the source, whose Build-Depends name the cmake that
    CMakeLists.txt asks for, and the one binary package, as the .deb of
    friday13's own build describes it."""
    lists = (tree / "CMakeLists.txt").read_text(encoding="utf-8")
    cmake = re.search(r"cmake_minimum_required\(VERSION ([0-9.]+)", lists)
    if not cmake:
        die("dsc: CMakeLists.txt names no cmake_minimum_required(VERSION ...)")
    binary = fields["Package"]
    source_ = Deb822({
        "Source": binary, "Section": fields["Section"], "Priority": fields["Priority"],
        "Maintainer": deb.maintainer,
        "Build-Depends": ", ".join((BUILD_DEPENDS[0], f"cmake (>= {cmake.group(1)})",
                                    *BUILD_DEPENDS[1:])),
        "Standards-Version": STANDARDS, "Homepage": deb.homepage,
        "Rules-Requires-Root": "no"})
    package = Deb822({"Package": binary, "Architecture": "any",
                      "Depends": "${shlibs:Depends}, ${misc:Depends}",
                      "Description": f"{deb.synopsis}\n{deb.extended}"})
    return f"{source_.dump()}\n{package.dump()}"


def page(release: Plan, tables_: Tables, directory: Optional[Path]) -> List[Section]:
    """The source package's files among the sources, and how to fetch,
    check and build it, through apt where there is a key."""
    dsc, orig, debian = files(tables_, release.facts)
    tarball = tables_.downloads.one("source", release.facts.version)
    return [Section("dsc", "Debian or Ubuntu, the source package", "dsc.html", (),
                    (("dsc", dsc), ("tree", tarball.removesuffix(".tar.gz")))),
            Section("more-dsc", "", "", ((*MORE, (
                ("the Debian source package, signed where the release is"
                 if release.facts.key else "the Debian source package", dsc),
                ("its upstream tarball, the source above", orig),
                ("its debian/", debian))),))]


FORMAT = Format(steps, page)

"""What each build target gives, built afresh and tested in its build
environment by its preset (build-target.sh): for Linux, the .deb of its
dynamic program and the static tarball. Another target's downloads stay in
its build directory, whence its format takes them (ship/formats/windows.py
the Windows zip)."""

import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from ship import run
from ship.words import plan
from ship.formats import metadata
from ship.log import die
from ship.words.plan import Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables

# The kinds of a Linux target's downloads: the .deb and the static tarball.
DEB, TARBALL = Kind("deb"), Kind("tarball")

# The files of each row of cmake/downloads.txt that a target puts in the
# release, in the row's order: their kind, and the program of its build's
# notices that each holds.
BUILT: Dict[str, Tuple[Tuple[Kind, str], ...]] = {
    "linux": ((DEB, "friday13"), (TARBALL, "friday13_static"))}


@dataclass(frozen=True)
class Board:
    """A Raspberry Pi: for its 32-bit and its 64-bit system, the
    architecture whose programs run there, and the CPU, as qemu-user names
    it, that CI runs them on ("" where it has no such system)."""
    name: str
    arch32: str
    cpu32: str
    arch64: str = ""
    cpu64: str = ""


# A 32-bit Raspberry Pi OS calls itself armhf on every board, and Debian's
# armhf is ARMv7: on the ARMv6 of the first boards armel's programs run in
# its place. qemu-arm knows no ARMv8 CPU by name; its "max" is one.
BOARDS = (Board("1, Zero and Zero W (ARMv6)", "armel", "arm1176"),
          Board("2 (ARMv7)", "armhf", "cortex-a7"),
          Board("3 and Zero 2 W", "armhf", "max", "arm64", "cortex-a53"),
          Board("4", "armhf", "max", "arm64", "cortex-a72"),
          Board("5", "armhf", "max", "arm64", "cortex-a76"))
# The architecture whose programs an ARMv6 board's system is named for, and
# which stop there with "Illegal instruction".
NOT_ON_ARMV6 = "armhf"


def boards() -> List[Tuple[str, str, str]]:
    """The boards as the README and the page show them: a Raspberry Pi,
    and the files that run under its 32-bit and its 64-bit system."""
    def files(arch: str, board: Board) -> str:
        if not arch:
            return "no such system"
        if board.cpu32 == "arm1176" and arch == board.arch32:
            return (f"the {arch} static tarball (or its .deb under Debian's {arch}); not the "
                    f"{NOT_ON_ARMV6} files, which apt takes there and which stop with "
                    "\"Illegal instruction\"")
        return f"the {arch} files"
    return [(f"Raspberry Pi {board.name}", files(board.arch32, board), files(board.arch64, board))
            for board in BOARDS]


def downloads_row(target: str) -> str:
    """The row of cmake/downloads.txt that names target's files."""
    return "linux" if target.startswith("linux-") else target


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    made = []
    for target in tables.targets():
        preset, variables = tables.target_preset(target)
        built = BUILT.get(downloads_row(target), ())
        files = tables.downloads.files(target, facts.version)[:len(built)]
        made.append(Step(
            target, tables.target_suite(target),
            plan.script("build-target", preset, "yes" if facts.tests else "no",
                        facts.homepage, f"/src/build/{target}", plan.in_stage(""), *files),
            tuple(Artifact(name, kind, target, program=program)
                  for name, (kind, program) in zip(files, built)),
            variables=tuple(sorted(variables.items()))))
    return made


def metadata_of(release: Plan, stage: Path) -> metadata.Metadata:
    """What the release's .debs, in its directory stage, say of friday13:
    the first's, since every architecture's says the same. A step that
    reads it reads DEB."""
    return metadata.read(stage / release.of(DEB)[0].name)


def report(release: Plan, directory: Optional[Path]) -> str:
    """The report's first lines, which the page begins with, as the static
    program of this machine's architecture writes them."""
    host = release.facts.host
    tarballs = [tarball.name for tarball in release.of(TARBALL) if tarball.arch == host]
    if not tarballs:
        die(f"page: no static tarball of this machine's architecture, {host}, to show the "
            "report of")
    return report_head(directory / tarballs[0]) if directory else ""


def report_head(tarball: Path) -> str:
    """The report's first five lines, as the static program in tarball
    writes them."""
    member = f"{tarball.name.removesuffix('.tar.gz')}/bin/friday13"
    with tempfile.TemporaryDirectory() as scratch:
        program = Path(scratch) / "friday13"
        try:
            with tarfile.open(tarball) as archive:
                source = archive.extractfile(member)
                if source is None:
                    raise KeyError(member)
                program.write_bytes(source.read())
        except (OSError, KeyError, tarfile.TarError) as error:
            die(f"page: {tarball} holds no program {member}: {error}")
        program.chmod(0o755)
        done = run.result([str(program)], what="page")
    if done.status != 0:
        die(f"page: {member} of {tarball} failed ({run.how(done.status)})")
    return "".join(done.stdout.splitlines(keepends=True)[:5]).rstrip("\n")


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """The report's first lines, the .debs by hand and the static tarballs,
    each a part of its own."""
    deb, tarball = tables.downloads.files("linux", release.facts.version)
    return [
        Section("deb", "Debian or Ubuntu, a .deb by hand", "deb.html",
                (("deb", "The .deb of each architecture", "architecture",
                  release.by_arch(DEB)),), (("deb", deb), ("report", report(release, directory)))),
        Section("linux", "Any other Linux", "linux.html",
                (("tarball", "The static tarball of each architecture", "architecture",
                  release.by_arch(TARBALL)),), (("tarball", tarball),)),
        Section("raspberry-pi", "Raspberry Pi", "raspberry-pi.html", (),
                (("boards", tuple(boards())),))]


# A .deb's program is linked dynamically: it declares what it depends on.
FORMAT = Format(steps, page, {TARBALL: metadata.tarball_notices},
                {DEB: lambda path: metadata.depends(metadata.control(path))})

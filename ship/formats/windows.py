"""The Windows zip as released: the zip that cpack made of the Windows
target's build (ship/formats/targets.py), whose friday13.exe is signed with
Authenticode where the release signs (ship/formats/authenticode.py), beside
the signature detached; every other member is kept as it is."""

import tempfile
import zipfile
from pathlib import Path
from typing import List, Optional

from ship.formats import authenticode
from ship.words import plan
from ship.log import die
from ship.words.plan import Artifact, Facts, Format, Kind, Needs, Plan, Section, Step
from ship.tables import Tables

# The target that builds it, and its kind.
TARGET = "windows"
ZIP = Kind("zip")
# The program in it, which is signed, and the step that signs it.
PROGRAM = "friday13.exe"
STEP = "windows-zip"


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    zip_name = tables.downloads.one(TARGET, facts.version)
    writes = [Artifact(zip_name, ZIP, TARGET, program="friday13")]
    if facts.code_signing:
        writes.append(Artifact(tables.downloads.one("authenticode", facts.version),
                               authenticode.SIGNATURE, TARGET, published=True))
    return [plan.action_step(STEP, tables.target_suite(TARGET),
                             action, tuple(writes), STEP,
                             reads=(TARGET,),
                             grants=authenticode.grants(facts))]


def member(archive: zipfile.ZipFile, name: str, path: Path) -> str:
    """The member of archive that is name in its folder."""
    found = [item for item in archive.namelist() if item.endswith(f"/{name}")]
    if len(found) != 1:
        die(f"release: {path.name} holds {len(found)} files {name}, and must hold one")
    return found[0]


def action(path: Path, name: str) -> None:
    """The release's step that writes the zip, by the plan at path: cpack's,
    its program signed as the release signs."""
    release, stage = plan.read(path), plan.stage(path)
    [made] = release.of(ZIP)
    built = path.parent.parent / TARGET / made.name
    with tempfile.TemporaryDirectory() as scratch, zipfile.ZipFile(built) as archive:
        unsigned, signed = Path(scratch) / "unsigned.exe", Path(scratch) / PROGRAM
        unsigned.write_bytes(archive.read(member(archive, PROGRAM, built)))
        authenticode.sign(path, name, unsigned, signed)
        replaced(built, stage / made.name, PROGRAM, signed.read_bytes())


def replaced(given: Path, out: Path, name: str, data: bytes) -> None:
    """out: the zip given, its member name (in its folder) holding data, and
    every member else, its metadata and order as they were."""
    with zipfile.ZipFile(given) as archive, zipfile.ZipFile(out, "w") as written:
        chosen = member(archive, name, given)
        for item in archive.infolist():
            written.writestr(item, data if item.filename == chosen else archive.read(item))


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """The zip, and how a signature is checked."""
    signatures = tuple(("the program, friday13.exe", made.name)
                       for made in release.step(STEP).writes
                       if made.kind == authenticode.SIGNATURE)
    files = [("zip", "The Windows zip", "system",
              tuple(("Windows, 64-bit", made.name) for made in release.of(ZIP)))]
    if signatures:
        files.append((*authenticode.TABLE, signatures))
    return [Section("windows", "Windows: the zip", "windows.html", tuple(files),
                    (("signed", "yes" if signatures else ""),))]


def notices(path: Path) -> str:
    """The NOTICES.txt of the zip."""
    with zipfile.ZipFile(path) as archive:
        return archive.read(member(archive, "NOTICES.txt", path)).decode()


FORMAT = Format(steps, page, {ZIP: notices}, needs=(Needs(authenticode.PACKAGES, TARGET),))

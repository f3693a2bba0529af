"""The Windows zip as released: the zip that cpack made of the Windows
target's build (ship/formats/targets.py), which its step takes from the
build directory into the release."""

import shutil
import zipfile
from pathlib import Path
from typing import Dict, List, Optional

from ship.release import plan
from ship.log import die
from ship.release.plan import Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables

# The target that builds it, and its kind.
TARGET = "windows"
ZIP = Kind("zip")
# The program in it, and the step that takes it into the release.
PROGRAM = "friday13.exe"
STEP = "windows-zip"


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    zip_name = tables.downloads.one(TARGET, facts.version)
    return [plan.machinery(STEP, tables.target_suite(TARGET), "ship.formats.windows.step",
                           (Artifact(zip_name, ZIP, TARGET, program="friday13"),), STEP,
                           after=(TARGET,))]


def names(tables: Tables, facts: Facts) -> Dict[str, List[str]]:
    return {TARGET: [tables.downloads.one(TARGET, facts.version)]}


def member(archive: zipfile.ZipFile, name: str, path: Path) -> str:
    """The member of archive that is name in its folder."""
    found = [item for item in archive.namelist() if item.endswith(f"/{name}")]
    if len(found) != 1:
        die(f"release: {path.name} holds {len(found)} files {name}, and must hold one")
    return found[0]


def step(path: Path, name: str) -> None:
    """The release's step that writes the zip, by the plan at path: cpack's."""
    release, stage = plan.read(path), plan.staging(path)
    [made] = release.of(ZIP)
    shutil.copyfile(path.parent.parent / TARGET / made.name, stage / made.name)


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    return [Section(60, "windows", "Windows", "windows.html",
                    (("zip", "The Windows zip", "system",
                      tuple(("Windows, 64-bit", made.name) for made in release.of(ZIP))),))]


def notices(download: Artifact, path: Path) -> Optional[str]:
    """The NOTICES.txt of the zip."""
    if download.kind != ZIP:
        return None
    with zipfile.ZipFile(path) as archive:
        return archive.read(member(archive, "NOTICES.txt", path)).decode()


FORMAT = Format(steps, names, page, notices)

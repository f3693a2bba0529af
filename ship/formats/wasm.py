"""The WebAssembly program for WASI (preview 1), for any system that has a
WASI runtime (node, wasmtime, wasmer): the tarball that cpack made of the
wasm target's build, the program beside its README, licence and notices,
taken from its build directory as it is."""

import shutil
from pathlib import Path
from typing import List, Optional

from ship.words import plan
from ship.formats import metadata
from ship.words.plan import Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables

# The target that builds it, and its kind.
TARGET = "wasm"
TARBALL = Kind("wasm")


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    return [plan.action_step("wasm-tarball", main, action,
                             (Artifact(tables.downloads.one(TARGET, facts.version), TARBALL,
                                       TARGET, program="friday13"),), reads=(TARGET,))]


def action(path: Path, _: str) -> None:
    """The release's step that takes the tarball, by the plan at path."""
    release, stage = plan.read(path), plan.stage(path)
    [made] = release.of(TARBALL)
    shutil.copyfile(path.parent.parent / TARGET / made.name, stage / made.name)


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    [made] = release.of(TARBALL)
    return [Section("wasm", "macOS, FreeBSD, Windows on ARM and any other system: WebAssembly",
                    "wasm.html",
                    (("wasm", "The WebAssembly program", "system",
                      (("any, with a WASI runtime", made.name),)),),
                    (("wasm_tarball", made.name),))]


FORMAT = Format(steps, page, {TARBALL: metadata.tarball_notices})

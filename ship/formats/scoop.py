"""The Scoop manifest of a release, friday13.json, as a bucket holds it: the
version, homepage, licence and description, the zip's address and SHA-256
for 64-bit Windows, the program that Scoop puts on the PATH, and how a
bucket's checkver finds a later release where this one is published (its
SHA256SUMS names the zip) and autoupdate its zip and SHA-256."""

import json
import re
from pathlib import Path
from typing import Any, Dict, List, Optional

from ship.words import plan
from ship.formats import metadata, targets, windows
from ship.words.plan import Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.words.sums import checksum
from ship.tables import Tables

MANIFEST = Kind("scoop")


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    return [plan.action_step("scoop", main, action,
                             (Artifact(tables.downloads.one("scoop", facts.version), MANIFEST),),
                             reads=(windows.ZIP, targets.DEB))]


def action(path: Path, _: str) -> None:
    """The release's step that writes the manifest, by the plan at path."""
    release, stage = plan.read(path), plan.stage(path)
    deb = targets.metadata_of(release, stage)
    [zipped] = release.of(windows.ZIP)
    made = manifest(release, deb, metadata.licence(plan.libraries(path, zipped)),
                    checksum(stage / zipped.name)[1])
    [written] = release.of(MANIFEST)
    (stage / written.name).write_text(json.dumps(made, indent=4) + "\n", encoding="utf-8")


def manifest(release: Plan, deb: metadata.Metadata, licence: str,
             sha256: str) -> Dict[str, Any]:
    """The manifest of the release's zip, whose SHA-256 is sha256."""
    [zipped] = release.of(windows.ZIP)
    folder = zipped.name.removesuffix(".zip")
    base, version = release.facts.base, release.facts.version
    [sums] = release.of(plan.SUMS)
    return {
        "version": version,
        "description": deb.synopsis,
        "homepage": deb.homepage,
        "license": licence,
        "architecture": {"64bit": {"url": f"{base}/{zipped.name}", "hash": sha256}},
        "extract_dir": folder,
        "bin": windows.PROGRAM,
        "checkver": {"url": f"{base}/{sums.name}",
                     "regex": re.escape(zipped.name).replace(re.escape(version), "([\\d.]+)")},
        "autoupdate": {
            "architecture": {"64bit": {
                "url": f"{base}/{zipped.name.replace(version, '$version')}",
                "hash": {"url": f"$baseurl/{sums.name}", "regex": "$sha256\\s+$basename"}}},
            "extract_dir": folder.replace(version, "$version")}}


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    [made] = release.of(MANIFEST)
    return [Section("scoop", "Windows: through Scoop", "scoop.html",
                    (("scoop", "The Scoop manifest", "manifest", (("Scoop", made.name),)),),
                    (("manifest", made.name),))]


FORMAT = Format(steps, page)

"""The winget manifests of a release, in the layout of winget's community
repository (manifests/f/PUBLISHER/PACKAGE/VERSION/): the version, installer
and default locale files of manifest version 1.10.0, with two installers,
the zip (a portable program, friday13) and the MSI (with its product and
upgrade codes), each at the release's address with its SHA-256."""

from pathlib import Path
from typing import Any, Dict, List, Optional

import yaml

from ship.words import plan
from ship.formats import metadata, msi, targets, windows
from ship.words.plan import Facts, Format, Kind, Needs, Plan, Section, Step
from ship.words.sums import checksum
from ship.tables import Tables

MANIFEST = Kind("winget")
IDENTIFIER = "friday13.friday13"
MANIFEST_VERSION = "1.10.0"
# The manifests' types, in the order of their row of cmake/downloads.txt.
KINDS = ("version", "installer", "defaultLocale")


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    files = tables.downloads.files("winget", facts.version)
    return [plan.action_step("winget", main, action,
                             tuple(plan.Artifact(name, MANIFEST) for name in files),
                             reads=(windows.ZIP, msi.MSI, targets.DEB))]


def installers(release: Plan, stage: Path) -> List[Dict[str, Any]]:
    """The zip's and the MSI's entries."""
    base = release.facts.base
    [zipped], [installer] = release.of(windows.ZIP), release.of(msi.MSI)
    return [
        {"Architecture": "x64", "InstallerType": "zip", "NestedInstallerType": "portable",
         "NestedInstallerFiles": [{"RelativeFilePath": f"{zipped.name.removesuffix('.zip')}/"
                                   f"{windows.PROGRAM}", "PortableCommandAlias": "friday13"}],
         "InstallerUrl": f"{base}/{zipped.name}",
         "InstallerSha256": checksum(stage / zipped.name)[1].upper()},
        {"Architecture": "x64", "InstallerType": "wix", "Scope": "machine",
         "InstallerUrl": f"{base}/{installer.name}",
         "InstallerSha256": checksum(stage / installer.name)[1].upper(),
         "ProductCode": msi.product_code(release.facts.version),
         "AppsAndFeaturesEntries": [{"ProductCode": msi.product_code(release.facts.version),
                                     "UpgradeCode": msi.upgrade_code()}]}]


def manifests(release: Plan, stage: Path, deb: metadata.Metadata,
              licence: str) -> List[Dict[str, Any]]:
    """The version, installer and default locale manifests."""
    common: Dict[str, Any] = {"PackageIdentifier": IDENTIFIER,
                              "PackageVersion": release.facts.version}
    version: Dict[str, Any] = {**common, "DefaultLocale": "en-US", "ManifestType": "version"}
    installer: Dict[str, Any] = {
        **common, "MinimumOSVersion": "10.0.0.0", "Commands": ["friday13"],
        "Installers": installers(release, stage), "ManifestType": "installer"}
    locale: Dict[str, Any] = {
        **common, "PackageLocale": "en-US", "Publisher": deb.publisher,
        "PublisherUrl": deb.homepage, "Author": deb.publisher, "PackageName": "friday13",
        "PackageUrl": deb.homepage, "License": licence, "ShortDescription": deb.synopsis,
        "Moniker": "friday13", "Tags": ["calendar", "cli"], "ManifestType": "defaultLocale"}
    return [{**manifest, "ManifestVersion": MANIFEST_VERSION}
            for manifest in (version, installer, locale)]


def action(path: Path, _: str) -> None:
    """The release's step that writes the manifests, by the plan at path."""
    release, stage = plan.read(path), plan.stage(path)
    deb = targets.metadata_of(release, stage)
    [zipped] = release.of(windows.ZIP)
    licence = metadata.licence(plan.libraries(path, zipped))
    for kind, manifest, artifact in zip(KINDS, manifests(release, stage, deb, licence),
                                        release.of(MANIFEST)):
        schema = (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}."
                  f"{MANIFEST_VERSION}.schema.json\n\n")
        (stage / artifact.name).write_text(
            schema + yaml.safe_dump(manifest, sort_keys=False, allow_unicode=True),
            encoding="utf-8")


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    files = release.of(MANIFEST)
    return [Section("winget", "Windows: through winget", "winget.html",
                    (("winget", "The winget manifests", "manifest",
                      tuple((kind, made.name) for kind, made in zip(KINDS, files))),),
                    (("directory", str(Path(files[0].name).parent)),
                     ("identifier", IDENTIFIER)))]


FORMAT = Format(steps, page, needs=(Needs(("python3-yaml",)),))

"""What the release shipped for Windows: the zip, with the notices of the
runtimes linked into its program; the installer under wine, installed,
run from the PATH, upgraded and removed; the Authenticode signatures of
the program and the installer; the winget and Scoop manifests, against
their published schemas and the release's files. No Windows runs here, and
wine checks no Authenticode trust: osslsigncode does, with the run's CA."""

import dataclasses
import json
import re
import shutil
import zipfile
from pathlib import Path
from typing import Any, Dict, List

import jsonschema
import yaml

from accounts import Certificate
from processes import environ, run
from project import SHIP, SOURCE, Project
from ship.formats import msi, targets, windows, winget
from ship.release import assembly
from ship.words import plan

SCHEMAS = SOURCE / ".ci/schemas"
WORK = SOURCE / "build/ci/windows"


def in_windows(*command: str) -> str:
    """command in the Windows target's build environment."""
    return run(SHIP + ["run", "windows", *command], env=environ(FRIDAY13_OFFLINE="1"))


def test_the_zip_and_its_notices(release: Path, project: Project) -> None:
    with zipfile.ZipFile(release / project.one("windows")) as archive:
        names = archive.namelist()
        for file in ("friday13.exe", "README.md", "LICENSE", "NOTICES.txt"):
            assert any(name.endswith(f"/{file}") for name in names), file
        notices = archive.read(next(name for name in names
                                    if name.endswith("/NOTICES.txt"))).decode()
    lines = notices.splitlines()
    assert any(re.fullmatch(r"   Debian package: mingw-w64-x86-64-dev .* \(source package "
                            r"mingw-w64\)", line) for line in lines)
    assert "   Licence: ZPL-2.1 AND MIT AND BSD-3-Clause" in lines
    assert "/usr/x86_64-w64-mingw32/lib/libmingwex.a" in notices
    assert "Redistributions in binary form must reproduce the accompanying" in notices
    assert "   Licence: GPL-3.0-or-later WITH GCC-exception-3.1" in lines
    assert "GCC RUNTIME LIBRARY EXCEPTION" in notices


def next_installer(release: Path, project: Project, where: Path) -> Path:
    """The installer of the next version, made by the release's own step
    from the same zip, in where: what a later release would give."""
    made = plan.read(SOURCE / plan.PLAN)
    major, minor, patch = made.facts.version.split(".")
    raised = assembly.make(project.tables, dataclasses.replace(
        made.facts, version=f"{major}.{minor}.{int(patch) + 1}", code_signing=""))
    stage = plan.stage(where / "plan.json")
    stage.mkdir(parents=True)
    (where / "plan.json").write_text(raised.render())
    for kind in (windows.ZIP, targets.DEB):
        shutil.copy(release / made.of(kind)[0].name, stage / raised.of(kind)[0].name)
    in_windows("python3", "-m", "ship", "step", "--plan",
               str((where / "plan.json").relative_to(SOURCE)), msi.STEP)
    return stage / raised.of(msi.MSI)[0].name


def test_the_installer_under_wine(release: Path, project: Project,
                                  expected_report: str) -> None:
    """Installed, friday13 runs by name from the PATH and prints the report
    with CR LF; the next version replaces it; removed, it leaves nothing."""
    shutil.rmtree(WORK / "wine", ignore_errors=True)
    (WORK / "wine").mkdir(parents=True)
    installer = release / project.one("msi")
    following = next_installer(release, project, WORK / "wine/next")
    version = plan.read(following.parent.parent / "plan.json").facts.version
    print(in_windows("sh", ".ci/in-wine.sh", str(installer.relative_to(SOURCE)),
                     str(following.relative_to(SOURCE)), msi.product_code(project.version),
                     msi.product_code(version), str((WORK / "wine").relative_to(SOURCE))))
    report = (WORK / "wine/report.txt").read_bytes()
    assert report == expected_report.replace("\n", "\r\n").encode()
    assert len(report) == 1024


def signed_files(release: Path, project: Project, where: Path) -> List[Path]:
    """The program (out of the zip) and the installer, each beside a copy of
    it with one byte changed."""
    where.mkdir(parents=True)
    with zipfile.ZipFile(release / project.one("windows")) as archive:
        program = next(name for name in archive.namelist() if name.endswith("/friday13.exe"))
        (where / "friday13.exe").write_bytes(archive.read(program))
    shutil.copy(release / project.one("msi"), where / "friday13.msi")
    files = []
    for name in ("friday13.exe", "friday13.msi"):
        data = bytearray((where / name).read_bytes())
        data[len(data) // 2] ^= 0xFF
        (where / f"changed-{name}").write_bytes(bytes(data))
        files += [where / name, where / f"changed-{name}"]
    return files


def test_the_authenticode_signatures(release: Path, project: Project,
                                     certificate: Certificate) -> None:
    """osslsigncode accepts the program and the installer with the run's CA,
    and refuses each with one byte changed."""
    where = WORK / "authenticode"
    shutil.rmtree(where, ignore_errors=True)
    files = signed_files(release, project, where)
    shutil.copy(certificate.authority, where / "ca.pem")
    relative = [str(path.relative_to(SOURCE)) for path in files]
    statuses = in_windows("sh", "-c", 'ca=$1; shift; for f; do osslsigncode verify -CAfile "$ca" '
                          '-in "$f" >/dev/null 2>&1; echo "$f $?"; done', "sh",
                          str((where / "ca.pem").relative_to(SOURCE)), *relative)
    seen = dict(line.rsplit(" ", 1) for line in statuses.splitlines()[-len(files):])
    for path, name in zip(files, relative):
        assert (seen[name] == "0") == (not path.name.startswith("changed-")), (name, seen)


def winget_manifests(release: Path) -> Dict[str, Dict[str, Any]]:
    made = plan.read(SOURCE / plan.PLAN)
    return {kind: yaml.safe_load((release / artifact.name).read_text())
            for kind, artifact in zip(winget.KINDS, made.of(winget.MANIFEST))}


def installer_codes(release: Path, project: Project) -> Dict[str, str]:
    """The installer's properties, as msiinfo exports its Property table."""
    table = in_windows("msiinfo", "export",
                       str((release / project.one("msi")).relative_to(SOURCE)), "Property")
    rows = [line.split("\t") for line in table.splitlines()]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def test_the_manifests_hold_what_the_release_does(release: Path, project: Project) -> None:
    """Valid by the published schemas; and what a schema cannot see: each
    address a file of the release, each SHA-256 its file's in SHA256SUMS,
    the installer's codes those it has, Scoop's bin in the zip."""
    sums = {name: digest for digest, name in
            (line.split("  ") for line in (release / "SHA256SUMS").read_text().splitlines())}
    base = plan.read(SOURCE / plan.PLAN).facts.base
    manifests = winget_manifests(release)
    for kind, manifest in manifests.items():
        schema = json.loads((SCHEMAS / f"winget-1.10.0/manifest.{kind}.1.10.0.json").read_text())
        jsonschema.Draft7Validator(schema).validate(manifest)
    codes = installer_codes(release, project)
    for installer in manifests["installer"]["Installers"]:
        name = installer["InstallerUrl"].removeprefix(f"{base}/")
        assert installer["InstallerSha256"].lower() == sums[name]
        if installer["InstallerType"] == "wix":
            assert installer["ProductCode"] == codes["ProductCode"]
            [entry] = installer["AppsAndFeaturesEntries"]
            assert (entry["ProductCode"], entry["UpgradeCode"]) == (codes["ProductCode"],
                                                                    codes["UpgradeCode"])
    bucket = json.loads((release / project.one("scoop")).read_text())
    jsonschema.Draft7Validator(json.loads((SCHEMAS / "scoop/schema.json").read_text())
                               ).validate(bucket)
    zipped = bucket["architecture"]["64bit"]
    name = zipped["url"].removeprefix(f"{base}/")
    assert zipped["hash"] == sums[name]
    with zipfile.ZipFile(release / name) as archive:
        assert f"{bucket['extract_dir']}/{bucket['bin']}" in archive.namelist()

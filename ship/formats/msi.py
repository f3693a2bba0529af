"""The Windows installer, friday13-VERSION-win64.msi: the files of the zip
(its program signed) in Program Files\\friday13 for all users, that folder
on the system's PATH, one entry in Apps and Features, replacing any earlier
version (one upgrade code for all) and removed with them all when
uninstalled; signed with Authenticode where the release signs. Made by
msitools' wixl from friday13.wxs beside this module, in the Windows target's
environment: wixl stamps the current time, a random package code and a
random key for the PATH entry, so it runs at SOURCE_DATE_EPOCH under
faketime, without the PATH entry, which msibuild then adds as its table
rows with a fixed key, and msibuild sets the package code, derived from the
version and commit: the same commit gives the same bytes."""

import os
import string
import tempfile
import time
import uuid
import zipfile
from xml.sax.saxutils import escape
from pathlib import Path
from typing import List, Optional

from ship import run
from ship.formats import authenticode
from ship.words import plan
from ship.formats import metadata, targets, windows
from ship.log import die
from ship.words.plan import Artifact, Facts, Format, Kind, Needs, Plan, Section, Step
from ship.tables import Tables

MSI = Kind("msi")
# Every version's: Windows replaces an installed friday13 of this code.
UPGRADE_CODE = uuid.UUID("6c68b3db-81c0-48a0-a0de-ed2fb1aba1b2")
# The files of the zip that it installs.
INSTALLED = (windows.PROGRAM, "LICENSE", "NOTICES.txt")
# The rows that put the folder on the PATH, at installing, and take it
# off, at removing (=), in the system's environment (*), at its end ([~];).
ENVIRONMENT = ("Environment\tName\tValue\tComponent_\r\ns72\tl64\tL255\ts72\r\n"
               "Environment\tEnvironment\r\nPATH\t=*PATH\t[~];[INSTALLDIR]\tProgram\r\n")
SEQUENCE = "RemoveEnvironmentStrings\t\t3300\r\nWriteEnvironmentStrings\t\t5200\r\n"
STEP = "msi"


def code(what: str) -> str:
    """A GUID derived from what, as Windows Installer writes them."""
    return "{" + str(uuid.uuid5(UPGRADE_CODE, what)).upper() + "}"


def product_code(version: str) -> str:
    """The product code of the version: each version a product of its own,
    so that a later one replaces it."""
    return code(f"friday13 {version}")


def upgrade_code() -> str:
    return "{" + str(UPGRADE_CODE).upper() + "}"


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    writes = [Artifact(tables.downloads.one(STEP, facts.version), MSI, windows.TARGET,
                       program="friday13")]
    if facts.code_signing:
        writes.append(Artifact(tables.downloads.files(STEP, facts.version)[1],
                               authenticode.SIGNATURE, windows.TARGET, published=True))
    return [plan.action_step(STEP, tables.target_suite(windows.TARGET), action,
                             tuple(writes), STEP,
                             reads=(windows.ZIP, targets.DEB),
                             grants=authenticode.grants(facts))]


def source(facts: Facts, deb: metadata.Metadata) -> str:
    template = string.Template((Path(__file__).parent / "friday13.wxs").read_text("utf-8"))
    values = {"product": product_code(facts.version), "version": facts.version,
              "upgrade": upgrade_code(), "summary": deb.synopsis, "homepage": deb.homepage,
              "publisher": deb.publisher}
    return template.substitute({name: escape(value, {'"': "&quot;"})
                                for name, value in values.items()})


def action(path: Path, name: str) -> None:
    """The release's step that writes the installer, of the zip, by the plan
    at path."""
    release, stage = plan.read(path), plan.stage(path)
    facts = release.facts
    deb = targets.metadata_of(release, stage)
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        with zipfile.ZipFile(stage / release.of(windows.ZIP)[0].name) as archive:
            for file in INSTALLED:
                (work / file).write_bytes(archive.read(windows.member(archive, file, path)))
                os.utime(work / file, (facts.epoch, facts.epoch))
        (work / "friday13.wxs").write_text(source(facts, deb),
                                           encoding="utf-8")
        (work / "Environment.idt").write_text(ENVIRONMENT, encoding="utf-8", newline="")
        at = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(facts.epoch))
        build(work, at, facts)
        authenticode.sign(path, name, work / "unsigned.msi", stage / release.of(MSI)[0].name)


def build(work: Path, at: str, facts: Facts) -> None:
    """unsigned.msi in work, of friday13.wxs and the files there."""
    frozen = ["faketime", "-f", at]
    msi = str(work / "unsigned.msi")
    env = run.plain()
    run.run([*frozen, "wixl", "--arch", "x64", "-o", msi, "friday13.wxs"], what="msi",
            cwd=work, env=env)
    sequence = run.output(["msiinfo", "export", msi, "InstallExecuteSequence"], what="msi",
                          env=env)
    (work / "InstallExecuteSequence.idt").write_text(sequence + SEQUENCE, encoding="utf-8",
                                                     newline="")
    run.run([*frozen, "msibuild", msi, "-i", "Environment.idt", "-i",
             "InstallExecuteSequence.idt", "-s", f"friday13 {facts.version}", "friday13",
             "x64;1033", code(f"friday13 {facts.version} {facts.commit}")], what="msi",
            cwd=work, env=env)


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """The installer; its signature in the table of those that the zip's part
    shows."""
    [made] = release.of(MSI)
    files = [("msi", "The Windows installer", "system", (("Windows, 64-bit", made.name),)),
             *((*authenticode.TABLE, (("the installer", signature.name),))
               for signature in release.step(STEP).writes
               if signature.kind == authenticode.SIGNATURE)]
    return [Section("msi", "Windows: the installer", "msi.html", tuple(files),
                    (("msi", made.name),))]


def notices(path: Path) -> str:
    """The NOTICES.txt that the installer installs, as msiextract gives it."""
    with tempfile.TemporaryDirectory() as scratch:
        run.run(["msiextract", "-C", scratch, str(path)], what="msi", env=run.plain())
        found = list(Path(scratch).rglob("NOTICES.txt"))
        if len(found) != 1:
            die(f"release: {path.name} installs {len(found)} files NOTICES.txt, and must one")
        return found[0].read_text(encoding="utf-8")


# wixl and msibuild under faketime; msiextract, for its bill, in the
# release's own environment.
FORMAT = Format(steps, page, {MSI: notices}, needs=(
    Needs(("wixl", "msitools", "faketime", *authenticode.PACKAGES), windows.TARGET),
    Needs(("msitools",))))

"""The npm packages of a release, laid out as native command-line tools are
on npm and without any install script: the launcher, friday13, whose bin
(npm-launcher.js) runs the program of the platform package that npm
installed of its optionalDependencies, each of which declares the os and
cpu it runs on and holds that platform's program (a static Linux one, the
Windows one); or else the WebAssembly package's, which declares neither,
under node's own WASI. Each is npm pack's tarball of a folder of its files,
the program beside its notices."""

import json
import shutil
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

from ship import run
from ship.formats import metadata, targets, wasm, windows
from ship.log import die
from ship.words import plan
from ship.words.plan import Artifact, Facts, Format, Kind, Needs, Plan, Section, Step
from ship.tables import Tables

LAUNCHER, PLATFORM = Kind("npm"), Kind("npm-platform")
NAME, SCOPE = "friday13", "@friday13"
STEP = "npm"
# npm's names (process.arch) of the Debian architectures. Its "arm" is
# both armhf and armel, and armel's program runs on both.
CPUS = {"amd64": "x64", "arm64": "arm64", "armel": "arm", "i386": "ia32", "ppc64el": "ppc64",
        "riscv64": "riscv64", "s390x": "s390x"}
COVERED = {"armhf": "armel"}
WASI = "wasm32-wasi"
# What the WebAssembly package alone asks of node: node:wasi's preview 1.
WASI_NEEDS = {"engines": {"node": ">=18"}}
# Each platform package's program, by npm's os.
PROGRAMS = {"linux": "bin/friday13", "win32": "friday13.exe", "": "friday13.wasm"}


def platform(target: str) -> Tuple[str, str, str]:
    """The platform package of a build target's program: its name without
    the scope, and the os and cpu it declares ("" for none)."""
    if target.startswith("linux-"):
        cpu = CPUS[target.removeprefix("linux-")]
        return f"linux-{cpu}", "linux", cpu
    return {windows.TARGET: ("win32-x64", "win32", "x64"), wasm.TARGET: (WASI, "", "")}[target]


def platforms(tables: Tables) -> List[Tuple[str, str]]:
    """The targets whose programs npm gets, with their programs' names in
    their builds' notices."""
    unnamed = [arch.name for arch in tables.architectures
               if arch.name not in CPUS and arch.name not in COVERED]
    if unnamed:
        die(f"release: npm has no name for the architectures {', '.join(unnamed)}: add them to "
            "CPUS of ship/formats/npm.py")
    return [*((f"linux-{arch.name}", "friday13_static") for arch in tables.architectures
              if arch.name in CPUS), (windows.TARGET, "friday13"), (wasm.TARGET, "friday13")]


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    files = [tables.downloads.files(STEP, facts.version)[0]] + [
        tables.downloads.files(STEP, facts.version, arch=platform(target)[0])[1]
        for target, _ in platforms(tables)]
    writes = [Artifact(files[0], LAUNCHER)] + [
        Artifact(name, PLATFORM, target, program=program)
        for name, (target, program) in zip(files[1:], platforms(tables))]
    return [plan.action_step(STEP, main, action, tuple(writes),
                             reads=(targets.DEB, targets.TARBALL, windows.ZIP, wasm.TARBALL))]


def action(path: Path, _: str) -> None:
    """The release's step that packs every package, by the plan at path."""
    release, stage = plan.read(path), plan.stage(path)
    deb = targets.metadata_of(release, stage)
    [launched] = release.of(LAUNCHER)
    packages = release.of(PLATFORM)
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        for artifact in packages:
            name, os, cpu = platform(artifact.target)
            folder = work / name
            files = {PROGRAMS[os]: "friday13" + Path(PROGRAMS[os]).suffix, "NOTICES.txt": "",
                     "LICENSE": "", **({"wasi.cjs": ""} if not os else {})}
            unpacked(release, stage, artifact.target, folder, files)
            described = f"{deb.synopsis}: the program for {os or 'WASI'} {cpu}".rstrip()
            licence = metadata.licence(plan.libraries(path, artifact))
            write_package_json(folder, package_json(f"{SCOPE}/{name}", release.facts, deb,
                                                    described, licence, runs_on(os, cpu, files)))
            packed(folder, stage / artifact.name, work)
        launcher(release, deb, [f"{SCOPE}/{platform(a.target)[0]}" for a in packages],
                 work / NAME)
        packed(work / NAME, stage / launched.name, work)


def runs_on(os: str, cpu: str, files: Dict[str, str]) -> Dict[str, Any]:
    """The fields of a platform package of os and cpu ("" for WASI) that
    say where and how it runs, and the files it holds."""
    return {**({"os": [os], "cpu": [cpu]} if os else WASI_NEEDS),
            "files": sorted(set(files) - {"LICENSE"}),
            # Yarn's Plug'n'Play runs no program inside its zip.
            "preferUnplugged": True}


def package_json(name: str, facts: Facts, deb: metadata.Metadata, description: str,
                 licence: str, more: Dict[str, Any]) -> Dict[str, Any]:
    """A package's package.json; its repository is the homepage, where the
    source is."""
    return {"name": name, "version": facts.version, "description": description,
            "license": licence, "homepage": deb.homepage,
            "repository": {"type": "git", "url": deb.homepage}, **more}


def launcher(release: Plan, deb: metadata.Metadata, platforms: List[str], folder: Path) -> None:
    """The launcher's folder: its bin, README and licence, and each platform
    package an optional dependency."""
    (folder / "bin").mkdir(parents=True)
    shutil.copyfile(Path(__file__).with_name("npm-launcher.js"), folder / "bin" / f"{NAME}.js")
    (folder / "bin" / f"{NAME}.js").chmod(0o755)
    for name in ("README.md", "LICENSE"):
        shutil.copyfile(name, folder / name)
    write_package_json(folder, package_json(NAME, release.facts, deb, deb.synopsis, "MIT", {
        "bin": {NAME: f"bin/{NAME}.js"}, "files": ["bin/"],
        "optionalDependencies": {name: release.facts.version for name in platforms}}))


def write_package_json(folder: Path, fields: Dict[str, Any]) -> None:
    """folder's package.json, of fields."""
    (folder / "package.json").write_text(json.dumps(fields, indent=2) + "\n", encoding="utf-8")


def unpacked(release: Plan, stage: Path, target: str, folder: Path,
             files: Dict[str, str]) -> None:
    """Into folder, each of files (its name there: the name in the target's
    download, or "" for the same) from the download that holds the
    target's program: the static tarball, the zip, the WebAssembly one."""
    [download] = [artifact for artifact in release.artifacts() if artifact.target == target
                  and artifact.kind in (targets.TARBALL, windows.ZIP, wasm.TARBALL)]
    members = dict(read_members(stage / download.name))
    for name, inside in files.items():
        found = [data for member, data in members.items()
                 if member.endswith(f"/{inside or name}")]
        if len(found) != 1:
            die(f"release: {download.name} holds {len(found)} files {inside or name}, and must "
                "hold one")
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(found[0])
        (folder / name).chmod(0o755 if name == PROGRAMS["linux"] else 0o644)


def read_members(path: Path) -> List[Tuple[str, bytes]]:
    """The files in a tarball or zip, by their names there."""
    if path.suffix == ".zip":
        with zipfile.ZipFile(path) as archive:
            return [(item, archive.read(item)) for item in archive.namelist()]
    with tarfile.open(path) as archive:
        return [(member.name, extracted.read()) for member in archive.getmembers()
                if (extracted := archive.extractfile(member)) is not None]


def packed(folder: Path, out: Path, work: Path) -> None:
    """npm pack's tarball of folder, as out, with a cache and home of work's.
    npm keeps each file's mode: they are set here, whatever the umask."""
    for entry in (folder, *folder.rglob("*")):
        entry.chmod(0o755 if entry.is_dir() or entry.stat().st_mode & 0o100 else 0o644)
    env = {**run.plain(), "HOME": str(work), "npm_config_cache": str(work / "cache"),
           "npm_config_update_notifier": "false", "npm_config_loglevel": "warn"}
    said = run.output(["npm", "pack", "--json", "--pack-destination", str(work)], what="npm",
                      cwd=folder, env=env)
    [made] = json.loads(said)
    if made["filename"] != out.name:
        die(f"release: npm pack named the package {made['filename']}, and the release's plan "
            f"{out.name}", hint="the row npm of cmake/downloads.txt names npm pack's tarballs")
    out.parent.mkdir(parents=True, exist_ok=True)
    shutil.move(work / made["filename"], out)


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    [launched] = release.of(LAUNCHER)
    rows = ((NAME, launched.name),
            *((f"{SCOPE}/{platform(a.target)[0]}", a.name) for a in release.of(PLATFORM)))
    return [Section("npm", "Wherever node runs: npm", "npm.html",
                    (("npm", "The npm packages (publish the platform packages first)", "package",
                      rows),),
                    (("npm_launcher", launched.name), ("npm_name", NAME),
                     ("npm_wasi", f"{SCOPE}/{WASI}"),
                     ("npm_platforms", launched.name.replace(f"{NAME}-", f"{NAME}-*-"))))]


FORMAT = Format(steps, page, {PLATFORM: metadata.tarball_notices},
                needs=(Needs(("nodejs", "npm")),))

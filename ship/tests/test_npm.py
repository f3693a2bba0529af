"""The npm packages: one for each architecture's program, npm pack's bytes
whatever the umask, and the launcher's choice, status and message, run by
node in a node_modules of the test's own."""

import json
import os
import shutil
import signal
import subprocess
from pathlib import Path
from typing import List

import pytest

from ship import tables
from ship.formats import npm
from ship.release import assembly
from ship.words import plan

NODE = shutil.which("node")
HOST = {"x64": "linux-x64", "arm64": "linux-arm64"}


def test_every_architecture_s_program_has_a_package_of_npm_s_names() -> None:
    project = tables.load()
    release = assembly.make(project, plan.Facts(
        "1.0.0", "c0ffee", 1, "amd64", "", "", "", "", (("trixie", "2.41-12"),)))
    launcher, *platforms = release.step(npm.STEP).writes
    named = {npm.platform(made.target)[0] for made in platforms}
    assert named == {*(f"linux-{npm.CPUS[arch.name]}" for arch in project.architectures
                       if arch.name not in npm.COVERED), "win32-x64", npm.WASI}
    assert {arch.name for arch in project.architectures} <= {*npm.CPUS, *npm.COVERED}
    assert not launcher.program and all(made.program for made in platforms)
    assert [made.name for made in (launcher, *platforms)] == assembly.expected(
        project, release)[npm.STEP]


@pytest.mark.skipif(not shutil.which("npm"), reason="npm is not installed")
def test_npm_pack_gives_the_same_bytes_whatever_the_umask(tmp_path: Path) -> None:
    made: List[bytes] = []
    for umask in (0o022, 0o077):
        old = os.umask(umask)
        try:
            folder = tmp_path / f"{umask:o}" / "package"
            (folder / "bin").mkdir(parents=True)
            (folder / "package.json").write_text('{"name": "p", "version": "1.0.0"}\n')
            (folder / "bin/p").write_text("#!/bin/sh\n")
            (folder / "bin/p").chmod(0o700)
            npm.packed(folder, tmp_path / f"{umask:o}" / "p-1.0.0.tgz", folder.parent)
        finally:
            os.umask(old)
        made.append((tmp_path / f"{umask:o}" / "p-1.0.0.tgz").read_bytes())
    assert made[0] == made[1]


def test_only_the_webassembly_package_asks_for_a_node_and_none_for_a_zip() -> None:
    native = npm.runs_on("linux", "x64", {"bin/friday13": "", "LICENSE": ""})
    assert native == {"os": ["linux"], "cpu": ["x64"], "files": ["bin/friday13"],
                      "preferUnplugged": True}
    assert npm.runs_on("", "", {"friday13.wasm": "", "wasi.cjs": ""}) == {
        "engines": {"node": ">=18"}, "files": ["friday13.wasm", "wasi.cjs"],
        "preferUnplugged": True}


def modules(tmp_path: Path, program: str = "", webassembly: bool = False) -> Path:
    """A node_modules holding the launcher and, with program (a shell
    script), this system's platform package, whose program it is; with
    webassembly, the WebAssembly package, whose wasi.cjs says that it ran."""
    root = tmp_path / "node_modules"
    (root / npm.NAME / "bin").mkdir(parents=True)
    shutil.copyfile(Path(npm.__file__).with_name("npm-launcher.js"),
                    root / npm.NAME / "bin" / f"{npm.NAME}.js")
    dependencies = {f"{npm.SCOPE}/{name}": "1.0.0" for name in (*HOST.values(), npm.WASI)}
    (root / npm.NAME / "package.json").write_text(json.dumps(
        {"name": npm.NAME, "optionalDependencies": dependencies}))
    if program:
        here = HOST[os.uname().machine.replace("x86_64", "x64").replace("aarch64", "arm64")]
        (root / npm.SCOPE / here / "bin").mkdir(parents=True)
        (root / npm.SCOPE / here / "bin/friday13").write_text(f"#!/bin/sh\n{program}\n")
        (root / npm.SCOPE / here / "bin/friday13").chmod(0o755)
    if webassembly:
        (root / npm.SCOPE / npm.WASI).mkdir(parents=True)
        (root / npm.SCOPE / npm.WASI / "friday13.wasm").write_bytes(b"\0asm")
        (root / npm.SCOPE / npm.WASI / "wasi.cjs").write_text(
            'module.exports = { run: (program, args) => { '
            'process.stdout.write(`webassembly ${args.join(" ")}\\n`); return 0; } };\n')
    return root / npm.NAME / "bin" / f"{npm.NAME}.js"


@pytest.mark.skipif(not NODE, reason="node is not installed")
@pytest.mark.skipif(os.uname().machine not in ("x86_64", "aarch64"),
                    reason="the test's platform packages are of x64 and arm64 Linux")
@pytest.mark.parametrize("program, status, output", [
    ('echo "report $*"', 0, "report a b\n"),
    ("exit 3", 3, ""),
    ("kill -TERM $$", -signal.SIGTERM, ""),
])
def test_the_launcher_passes_on_the_program_s_status_and_signal(
        tmp_path: Path, program: str, status: int, output: str) -> None:
    done = subprocess.run([str(NODE), str(modules(tmp_path, program)), "a", "b"],
                          capture_output=True, text=True, check=False)
    assert (done.returncode, done.stdout, done.stderr) == (status, output, "")


@pytest.mark.skipif(not NODE, reason="node is not installed")
def test_with_no_package_the_launcher_names_them_and_fails(tmp_path: Path) -> None:
    done = subprocess.run([str(NODE), str(modules(tmp_path))], capture_output=True, text=True,
                          check=False)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(f"{npm.NAME}: no program of friday13 runs here (linux ")
    for name in (*HOST.values(), npm.WASI):
        assert f"{npm.SCOPE}/{name}" in done.stderr
    assert "build friday13 from its source" in done.stderr


@pytest.mark.skipif(not NODE, reason="node is not installed")
@pytest.mark.skipif(os.uname().machine not in ("x86_64", "aarch64"),
                    reason="the test's platform packages are of x64 and arm64 Linux")
@pytest.mark.parametrize("webassembly, status, output, then", [
    (True, 0, "webassembly a b\n", "; running @friday13/wasm32-wasi's program under node "
                                   "instead\n"),
    (False, 1, "", "\n"),
], ids=["falls back", "nothing to fall back to"])
def test_a_native_program_that_cannot_start_gives_way_to_the_webassembly_one(
        tmp_path: Path, webassembly: bool, status: int, output: str, then: str) -> None:
    """As on a noexec mount, or with its mode lost: not executable."""
    launcher = modules(tmp_path, "echo native", webassembly)
    [program] = (tmp_path / "node_modules" / npm.SCOPE).glob("linux-*/bin/friday13")
    program.chmod(0o644)
    done = subprocess.run([str(NODE), str(launcher), "a", "b"], capture_output=True, text=True,
                          check=False)
    assert (done.returncode, done.stdout) == (status, output)
    assert done.stderr.startswith(f"{npm.NAME}: {program} cannot be run: ")
    assert "EACCES" in done.stderr and done.stderr.endswith(then)


@pytest.mark.skipif(not NODE, reason="node is not installed")
def test_friday13_binary_path_names_the_program_to_run_instead(tmp_path: Path) -> None:
    chosen = tmp_path / "mine"
    chosen.write_text('#!/bin/sh\necho "mine $*"\n')
    chosen.chmod(0o755)
    launcher = modules(tmp_path, "echo native", webassembly=True)
    env = {**os.environ, "FRIDAY13_BINARY_PATH": str(chosen)}
    done = subprocess.run([str(NODE), str(launcher), "a"], capture_output=True, text=True,
                          check=False, env=env)
    assert (done.returncode, done.stdout, done.stderr) == (0, "mine a\n", "")
    env["FRIDAY13_BINARY_PATH"] = str(tmp_path / "none")
    done = subprocess.run([str(NODE), str(launcher)], capture_output=True, text=True,
                          check=False, env=env)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(f"{npm.NAME}: FRIDAY13_BINARY_PATH names {tmp_path}/none, "
                                  "which cannot be run: ")


@pytest.mark.skipif(not NODE, reason="node is not installed")
@pytest.mark.parametrize("arguments, status, said", [
    ([], 2, "usage: node wasi.cjs PROGRAM.wasm [ARGUMENT...]\n"),
    (["/nonexistent/friday13.wasm"], 1, "wasi.cjs: /nonexistent/friday13.wasm: no such file\n"),
], ids=["no program", "no such file"])
def test_wasi_cjs_without_its_program_says_how_it_is_run(arguments: List[str], status: int,
                                                         said: str) -> None:
    script = Path(npm.__file__).parents[2] / "cmake/wasi.cjs"
    done = subprocess.run([str(NODE), str(script), *arguments], capture_output=True, text=True,
                          check=False)
    assert (done.returncode, done.stdout, done.stderr) == (status, "", said)

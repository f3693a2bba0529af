import os
import re
import sys
from typing import Dict, List, Optional

import pytest

from ship import tables
from ship.environments import machine
from ship.log import die
from ship.__main__ import main, real_clock, unimported


@pytest.mark.parametrize("argv, said", [
    (["build", "linux-vax"], "python3 -m ship build: error: argument TARGET: invalid choice: "
                             "'linux-vax' (choose from 'linux-amd64'"),
    (["build", "linux-arm64", "extra"], "python3 -m ship build: error: unrecognized arguments: "
                                        "extra"),
    (["run", "linux-arm64"], "python3 -m ship run: error: name the command to run after"),
    (["run"], "python3 -m ship run: error: the following arguments are required: TARGET"),
    (["step", "sbom-x.deb"], "python3 -m ship step: error: the following arguments are "
                             "required: --plan"),
    (["nothing"], "python3 -m ship: error: argument COMMAND: invalid choice: 'nothing'"),
])
def test_a_usage_error_exits_2_with_its_command_s_usage(
        argv: List[str], said: str, capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as exited:
        main(argv)
    assert exited.value.code == 2
    error = capsys.readouterr().err
    assert said in error
    # The usage of the command that was misused.
    assert error.startswith(f"usage: {said.split(': error')[0]} ")


def test_the_help_lists_the_user_s_commands_and_settings_and_the_steps_apart(
        capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit):
        main(["--help"])
    shown = capsys.readouterr().out
    listed, _, after = shown.partition("settings (environment variables):")
    for command in ("build", "run", "release", "requirements"):
        assert f"\n    {command} " in listed or f"\n    {command}\n" in listed, command
    for step in ("step", "sysroots", "updates"):
        assert f"    {step} " not in listed and step in after, step
    for setting in ("FRIDAY13_ENVIRONMENTS", "FRIDAY13_MIRROR", "FRIDAY13_OFFLINE"):
        assert setting in after


def test_tables_that_cannot_be_read_are_said_before_any_command(
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    """A target of cmake/targets.txt that cmake/downloads.txt lacks."""
    def wrong() -> tables.Tables:
        die("wasm is no row of cmake/downloads.txt")

    monkeypatch.setattr(tables, "load", wrong)
    assert main(["build", "--help"]) == 1
    assert capsys.readouterr().err == "wasm is no row of cmake/downloads.txt\n"


def test_build_s_help_names_every_target(capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as exited:
        main(["build", "--help"])
    assert exited.value.code == 0
    shown = " ".join(capsys.readouterr().out.split())
    for target in tables.load().targets():
        assert target in shown


@pytest.mark.parametrize("argv", [["release"], ["build", "linux-arm64"]])
def test_every_missing_package_is_named_in_one_line_before_any_work(
        argv: List[str], monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setattr(machine, "MODULES", (*machine.MODULES, ("no_such", "python3-no-such"),
                                             ("nor_this", "python3-nor-this")))
    assert main(argv) == 1
    said = capsys.readouterr()
    assert "the Python module no_such is missing (python3-no-such)" in said.err
    assert re.search(r"^  sudo apt-get install --no-install-recommends (\S+ )*python3-no-such "
                     r"python3-nor-this$", said.err, re.M)
    assert said.out == ""


def test_a_module_that_failed_to_import_is_named_with_its_package() -> None:
    assert unimported("yaml").endswith(": sudo apt-get install python3-yaml")
    assert "names no package of it" in unimported("elftools")


PRELOADED = "/usr/$LIB/faketime/libfaketime.so.1"


@pytest.mark.parametrize("preload, left", [
    (PRELOADED, None),
    (f"/lib/libother.so {PRELOADED}", "/lib/libother.so"),
    (f"{PRELOADED}:/lib/libother.so", "/lib/libother.so"),
], ids=["alone", "after another", "before another"])
def test_a_user_s_command_leaves_libfaketime_to_the_build_steps(
        preload: str, left: Optional[str], monkeypatch: pytest.MonkeyPatch) -> None:
    """As faketime(1) starts a command; the command then runs again without
    it, FAKETIME kept for the steps."""
    for name, value in (("LD_PRELOAD", preload), ("FAKETIME", "+358days"),
                        ("FAKETIME_SHARED", "/faketime_sem_1 /faketime_shm_1")):
        monkeypatch.setenv(name, value)
    monkeypatch.setattr(sys, "argv", ["ship", "requirements"])
    started: List[Dict[str, str]] = []

    def execve(path: str, argv: List[str], environ: Dict[str, str]) -> None:
        assert argv[1:] == ["-m", "ship", "requirements"]
        started.append(environ)
        raise SystemExit(0)

    monkeypatch.setattr(os, "execve", execve)
    with pytest.raises(SystemExit):
        main()
    assert started[0].get("LD_PRELOAD") == left and "FAKETIME_SHARED" not in started[0]
    assert started[0]["FAKETIME"] == "+358days"
    assert real_clock({"FAKETIME": "+1days", "PATH": "/bin"}) is None

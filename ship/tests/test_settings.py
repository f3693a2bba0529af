"""The one table of settings: --help lists each, some module reads each,
the README names each, and no module reads one that it lacks."""

import ast
from typing import List

import pytest

from ship import config, settings
from ship.__main__ import main, parser
from ship.environments import machine
from ship.log import Fault


def test_the_help_lists_every_setting_in_the_table_s_order() -> None:
    shown = parser().format_help()
    places = [shown.find(f"\n  {setting.name} ") for setting in settings.TABLE]
    assert -1 not in places and places == sorted(places)


def test_every_setting_is_read_somewhere_and_named_in_the_readme() -> None:
    named = set()
    for path in (config.SOURCE / "ship").rglob("*.py"):
        if "tests" in path.parts or path.name == "settings.py":
            continue
        named |= {node.value for node in ast.walk(ast.parse(path.read_text(encoding="utf-8")))
                  if isinstance(node, ast.Constant) and node.value in settings.NAMES}
    # An older setting is read in the place of the one that replaces it.
    assert named | {setting.older for setting in settings.TABLE if setting.older} \
        == set(settings.NAMES)
    readme = (config.SOURCE / "README.md").read_text(encoding="utf-8")
    assert [name for name in sorted(settings.NAMES) if name not in readme] == []


def test_a_setting_that_the_table_lacks_is_not_read() -> None:
    assert settings.value({"FRIDAY13_MIRROR": "http://h/debian"}, "FRIDAY13_MIRROR") \
        == "http://h/debian"
    with pytest.raises(Fault, match="reads FRIDAY13_COLOUR, which ship/settings.py does not"):
        settings.value({"FRIDAY13_COLOUR": "red"}, "FRIDAY13_COLOUR")


@pytest.mark.parametrize("misspelt, nearest", [
    ("FRIDAY13_RELEASEURL", "FRIDAY13_RELEASE_URL"),
    ("FRIDAY13_SIGNINGKEY", "FRIDAY13_SIGNING_KEY"),
    ("FRIDAY13_ENVIRONMENT", "FRIDAY13_ENVIRONMENTS"),
    ("FRIDAY13_OFLINE", "FRIDAY13_OFFLINE"),
])
@pytest.mark.parametrize("argv", [["release"], ["build", "linux-arm64"],
                                  ["run", "windows", "true"], ["requirements"]])
def test_a_misspelt_setting_stops_a_command_before_any_work_naming_the_nearest(
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str], misspelt: str,
        nearest: str, argv: List[str]) -> None:
    monkeypatch.setenv(misspelt, "https://dl.example/f")
    assert main(argv) == 1
    said = capsys.readouterr()
    assert said.out == ""
    assert said.err == (f"python3 -m ship: {misspelt} is set, but there is no such setting; "
                        f"the nearest is {nearest}; nothing was done.\nUnset {misspelt} (or "
                        f"set {nearest} in its place); python3 -m ship --help lists every "
                        "setting.\n")


def test_the_variables_that_other_programs_read_are_no_misspelt_settings(
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    for name in settings.OTHERS:
        monkeypatch.setenv(name, "x")
    assert main(["requirements"]) == 0
    assert capsys.readouterr().out.split() == machine.packages()


def test_no_module_reads_a_setting_past_the_table() -> None:
    """Every FRIDAY13_ setting is read by value(): none by os.environ."""
    past = []
    for path in (config.SOURCE / "ship").rglob("*.py"):
        if "tests" in path.parts:
            continue
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                    and node.func.attr == "get" and "environ" in ast.unparse(node.func.value) \
                    and node.args and isinstance(node.args[0], ast.Constant) \
                    and str(node.args[0].value) in settings.NAMES:
                past.append(f"{path.name}:{node.lineno}")
    assert past == []

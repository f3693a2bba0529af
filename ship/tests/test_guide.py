"""The maintainers' guide names only what there is: every file, module,
function and constant, and every command of the machinery, that it names
in backquotes; and every part of it that the README sends a reader to."""

import argparse
import importlib
import re
from types import ModuleType
from typing import List, Optional

import pytest

from ship import __main__, config

GUIDE = config.SOURCE / "doc/maintainers.md"
TEXT = GUIDE.read_text(encoding="utf-8")
# What the guide quotes: `CODE`, each quoted once; and its indented lines.
QUOTED = sorted(set(re.findall(r"`([^`\n]+)`", TEXT)))
LINES = [line.strip() for line in TEXT.splitlines() if line.startswith("    ")]
# A placeholder: NAME, MODULE, SUITE and the like, which stand for any.
PLACEHOLDER = re.compile(r"(?<![A-Za-z])[A-Z]{3,}(?![a-z])")


# The machinery's modules, its tests' among them, by their dotted names.
MODULES = sorted(".".join(path.relative_to(config.SOURCE).with_suffix("").parts)
                 .removesuffix(".__init__")
                 for path in (config.SOURCE / "ship").rglob("*.py"))


def module_named(name: str) -> Optional[ModuleType]:
    """The machinery's module of that dotted name, or of that last part."""
    found = [module for module in MODULES if module == name or module.endswith(f".{name}")]
    return importlib.import_module(found[0]) if len(found) == 1 else None


def test_every_file_it_names_is_there() -> None:
    named = [quoted for quoted in QUOTED if re.fullmatch(r"(ship|cmake|\.ci|doc)/[\w./-]+", quoted)
             and not PLACEHOLDER.search(quoted)]
    assert len(named) > 20
    assert [name for name in named if not (config.SOURCE / name).exists()] == []


def dotted(quoted: str) -> bool:
    """Whether quoted names a module's attribute: carry.main, plan.Format,
    formats.needs(), ship.formats.scoop.action."""
    return bool(re.fullmatch(r"[a-z_]+(\.[A-Za-z_]+)+(\(\))?", quoted)) \
        and not quoted.endswith(".py") and (
        quoted.startswith("ship.") or any(module.endswith(f".{quoted.split('.')[0]}")
                                          for module in MODULES))


@pytest.mark.parametrize("quoted", [quoted for quoted in QUOTED if dotted(quoted)])
def test_every_name_it_gives_is_the_machinery_s(quoted: str) -> None:
    parts = quoted.removesuffix("()").split(".")
    end, module = next(((end, found) for end in range(len(parts) - 1, 0, -1)
                        if (found := module_named(".".join(parts[:end]))) is not None),
                       (0, None))
    assert module is not None, f"{quoted}: no module of the machinery"
    value: object = module
    for part in parts[end:]:
        assert hasattr(value, part), f"{quoted}: {module.__name__} has no {part}"
        value = getattr(value, part)


def test_every_module_it_names_by_its_file_is_there() -> None:
    """machine.py: a module of the machinery, of that last part."""
    named = [quoted for quoted in QUOTED if re.fullmatch(r"[a-z_]+\.py", quoted)]
    assert named and [name for name in named
                      if module_named(name.removesuffix(".py")) is None] == []


def test_every_constant_it_names_in_a_module_is_there() -> None:
    """`NAME` of (or in) `ship/PATH.py`."""
    pairs = re.findall(r"`([A-Z_]+)`(?: \([^)]*\))? (?:of|in) `(ship/[\w/]+)\.py`", TEXT)
    assert len(pairs) >= 4
    missing = [(name, path) for name, path in pairs
               if not hasattr(importlib.import_module(path.replace("/", ".")
                                                      .removesuffix(".__init__")), name)]
    assert missing == []


def commands() -> List[str]:
    found = re.findall(r"python3 -m ship ([a-z]+)", "\n".join(QUOTED + LINES))
    return sorted(set(found))


def test_every_command_it_gives_is_one_of_the_machinery_s() -> None:
    subcommands = {name for action in __main__.parser()._actions
                   if isinstance(action, argparse._SubParsersAction) for name in action.choices}
    assert commands() and [name for name in commands() if name not in subcommands] == []


def test_every_part_the_readme_sends_a_reader_to_is_a_part_of_the_guide() -> None:
    readme = " ".join((config.SOURCE / "README.md").read_text(encoding="utf-8").split())
    sent = re.findall(r"\[doc/maintainers\.md\]\(doc/maintainers\.md\), \"([^\"]+)\"", readme)
    headings = re.findall(r"^#+ (.+)$", TEXT, re.M)
    assert sent and [part for part in sent if part not in headings] == []


def test_a_name_that_is_not_there_is_found() -> None:
    """The checks above, on a guide that names what is gone."""
    assert module_named("carry") is not None and module_named("cary") is None
    assert not hasattr(importlib.import_module("ship.release.carry"), "facts")

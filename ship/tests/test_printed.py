"""What the README and the download page give a user to type is what CI
runs: every command of theirs is taken from the text by a check of CI's
(printed.block, or the page's <pre> by its id), or the text says that it
is not run here, and why. Read from CI's own files, so a command that a
check stops taking, or that the text gains, is seen in seconds."""

import ast
import html
import re
from pathlib import Path
from typing import List, Optional, Set, Tuple

import pytest

from ship import config
from ship.release import page
from ship.tests import printed
from ship.tests.test_page import planned, project
from ship.tests.test_page import release as release  # noqa: F401 (a fixture)

CI = config.SOURCE / ".ci"


def taken() -> Tuple[Set[Tuple[str, str]], Set[str]]:
    """What CI takes of the text: each printed.block(PART, START) call and
    python3 -m ship.tests.printed 'PART' 'START' line, and each page's
    .pre["ID"]."""
    blocks: Set[Tuple[str, str]] = set()
    pres: Set[str] = set()
    for path in (CI / "tests").glob("*.py"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        named = {target.id: node.value.value for node in tree.body if isinstance(node, ast.Assign)
                 and isinstance(node.value, ast.Constant) for target in node.targets
                 if isinstance(target, ast.Name)}

        def text(node: ast.expr) -> Optional[str]:
            """A string constant, or a module's name of one."""
            found = node.value if isinstance(node, ast.Constant) else \
                named.get(node.id) if isinstance(node, ast.Name) else None
            return found if isinstance(found, str) else None
        for node in ast.walk(tree):
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                    and node.func.attr == "block" and len(node.args) >= 2:
                part, start = text(node.args[0]), text(node.args[1])
                if part is not None and start is not None:
                    blocks.add((part, start))
            if isinstance(node, ast.Subscript) and isinstance(node.value, ast.Attribute) \
                    and node.value.attr == "pre":
                name = text(node.slice)
                if name is not None:
                    pres.add(name)
    for path in CI.glob("*"):
        if path.is_file():
            blocks |= set(re.findall(r"ship\.tests\.printed '([^']*)' '([^']*)'",
                                     path.read_text(encoding="utf-8")))
    return blocks, pres


def test_every_command_of_the_readme_is_run_by_ci_or_said_not_to_be() -> None:
    blocks, _ = taken()
    neither = [f"{given.part}: {given.lines[0]}" for given in printed.readme_blocks()
               if given.command and not given.marked and not any(
                   part == given.part and given.lines[0].startswith(start)
                   for part, start in blocks)]
    assert neither == []


def test_each_block_that_ci_takes_is_one_of_the_readme_s() -> None:
    blocks, _ = taken()
    for part, start in sorted(blocks):
        assert printed.block(part, start), (part, start)


def pres(text: str) -> List[Tuple[str, bool]]:
    """Each <pre> of a page that holds commands: its id, and whether a
    paragraph that says it is not run here follows it."""
    return [(found.group(1) or "", found.group(3) is not None) for found in re.finditer(
        r'<pre(?: id="([^"]*)")?>(.*?)</pre>\s*(<p class="not-run">)?', text, re.S)
        if printed.typed(html.unescape(found.group(2)))]


@pytest.mark.parametrize("fingerprint", ["F" * 40, ""], ids=["signed", "unsigned"])
def test_every_command_of_the_page_is_run_by_ci_or_said_not_to_be(
        release: Path, fingerprint: str) -> None:  # noqa: F811
    page.write(release, planned(fingerprint), project())
    text = (release / "index.html").read_text(encoding="utf-8")
    _, ids = taken()
    shown = pres(text)
    # The report, which is no command.
    assert shown[0] == ("", False) and "Rok" in text.split("<pre>", 1)[1][:20]
    neither = [name or "a <pre> without an id" for name, marked in shown[1:]
               if not marked and name not in ids]
    assert neither == []


def test_a_block_is_found_by_its_part_and_start_and_a_mark_is_read() -> None:
    text = ("## Install\n\nType:\n\n    sudo apt install x\n    x\n\nNot run here: no x.\n\n"
            "    [x]\n    a = b\n\n| a | `sudo dnf install ./x.rpm` (not run here: no dnf) |\n")
    blocks = printed.readme_blocks(text)
    assert [(b.part, b.lines, b.marked, b.command) for b in blocks] == [
        ("Install", ("sudo apt install x", "x"), True, True),
        ("Install", ("[x]", "a = b"), False, False),
        ("Install", ("sudo dnf install ./x.rpm",), True, True)]
    assert printed.block("Install", "sudo apt", text) == ["sudo apt install x", "x"]
    with pytest.raises(LookupError, match="has 0 blocks that start with 'npm'"):
        printed.block("Install", "npm", text)

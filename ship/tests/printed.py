"""The commands that the README and the download page give a user to type,
as CI takes them from their text, so that editing the text edits what CI
runs: each block of the README (its indented lines, a blank line ending
one) and each command in a table's cell, by its part (the "## " heading
above it) and how its first line starts; each <pre> of the page, by its
id. A block that CI does not run as printed is followed by a paragraph
that begins "Not run here" and says why (on the page, a <p
class="not-run">), and a part none of whose blocks it runs as printed
holds a paragraph that begins "Not run here as printed, in this part"; a
block of a file's text, as pacman.conf's lines, is no command.

    python3 -m ship.tests.printed PART START

prints the lines of the README's block, for a shell to run."""

import re
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional, Tuple

README = Path(__file__).resolve().parents[2] / "README.md"
NOT_RUN = "Not run here"
NOT_RUN_IN_PART = "Not run here as printed, in this part"
# A command that begins a table's cell.
TYPED = re.compile(r"\| `((?:sudo|cmake|python3|npm|npx|podman|curl) [^`]+)`")


@dataclass(frozen=True)
class Block:
    """Lines that a user types, in turn: where they are, and whether the
    text says that they are not run here."""
    part: str
    lines: Tuple[str, ...]
    marked: bool

    @property
    def command(self) -> bool:
        return typed(self.lines[0])


def typed(line: str) -> bool:
    """Whether a block that begins with line is commands, not a file's
    text (an ini section, a JSON member)."""
    return not re.match(r'^(\[[^]]+\]|")', line)


def _paragraph_after(lines: List[str], end: int) -> str:
    """The text that follows a block, up to the next blank line."""
    after = end
    while after < len(lines) and not lines[after].strip():
        after += 1
    found = []
    while after < len(lines) and lines[after].strip():
        found.append(lines[after].strip())
        after += 1
    return " ".join(found)


def readme_blocks(text: Optional[str] = None) -> List[Block]:
    """Every block and table command of the README."""
    lines = (README.read_text(encoding="utf-8") if text is None else text).splitlines()
    found: List[Block] = []
    unrun = set()
    part, fenced = "", False
    for number, line in enumerate(lines):
        if line.startswith("```"):
            fenced = not fenced
        if fenced:
            continue
        if line.startswith("## "):
            part = line[3:]
        if line.startswith(NOT_RUN_IN_PART):
            unrun.add(part)
        if line.startswith("|"):
            found += [Block(part, (command,), NOT_RUN.lower() in line.lower())
                      for command in TYPED.findall(line)]
        starts = line.startswith("    ") and line.strip() and (
            number == 0 or not lines[number - 1].strip())
        if starts:
            end = number
            while end < len(lines) and lines[end].startswith("    ") and lines[end].strip():
                end += 1
            found.append(Block(part, tuple(line[4:] for line in lines[number:end]),
                               _paragraph_after(lines, end).lstrip("(").startswith(NOT_RUN)))
    return [Block(given.part, given.lines, given.marked or given.part in unrun)
            for given in found]


def block(part: str, start: str, text: Optional[str] = None) -> List[str]:
    """The lines of the README's one block of part whose first line starts
    with start, as a user types them."""
    found = [given for given in readme_blocks(text)
             if given.part == part and given.lines[0].startswith(start)]
    if len(found) != 1:
        raise LookupError(f"the README's part {part!r} has {len(found)} blocks that start "
                          f"with {start!r}, and CI runs one")
    return list(found[0].lines)


def main(arguments: List[str]) -> int:
    try:
        print("\n".join(block(*arguments)))
    except (LookupError, TypeError) as error:
        print(f"python3 -m ship.tests.printed PART START: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

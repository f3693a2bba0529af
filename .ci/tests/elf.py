"""What the checks read of an ELF program: its program interpreter and the
libraries it needs, from its own program headers and dynamic section
(python3-pyelftools), not from a tool's words."""

from pathlib import Path
from typing import Any, List

from elftools.elf.elffile import ELFFile


def _segment(elf: Any, kind: str) -> Any:
    return next((segment for segment in elf.iter_segments() if segment["p_type"] == kind), None)


def interpreter(program: Path) -> str:
    """The program interpreter that the program requests, or ""."""
    with program.open("rb") as file:
        segment = _segment(ELFFile(file), "PT_INTERP")
        return "" if segment is None else str(segment.get_interp_name())


def needed(program: Path) -> List[str]:
    """The libraries that the program's dynamic section names."""
    with program.open("rb") as file:
        segment = _segment(ELFFile(file), "PT_DYNAMIC")
        if segment is None:
            return []
        return [str(tag.needed) for tag in segment.iter_tags() if tag.entry.d_tag == "DT_NEEDED"]

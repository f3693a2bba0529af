"""What the checks read of an ELF program: its program interpreter and the
libraries it needs, from its own program headers and dynamic section, not
from a tool's words."""

import struct
from pathlib import Path
from typing import List, Tuple

PT_LOAD, PT_DYNAMIC, PT_INTERP = 1, 2, 3
DT_NULL, DT_NEEDED, DT_STRTAB = 0, 1, 5


def _segments(data: bytes) -> Tuple[str, bool, List[Tuple[int, int, int, int]]]:
    """The byte order, whether 64-bit, and each segment's type, offset,
    virtual address and size."""
    assert data[:4] == b"\x7fELF", "not an ELF file"
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    else:
        phoff, = struct.unpack_from(order + "I", data, 0x1C)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x2A)
    segments = []
    for index in range(phnum):
        at = phoff + index * phentsize
        if wide:
            kind, _, offset, vaddr, _, size = struct.unpack_from(order + "IIQQQQ", data, at)
        else:
            kind, offset, vaddr, _, size = struct.unpack_from(order + "IIIII", data, at)
        segments.append((kind, offset, vaddr, size))
    return order, wide, segments


def interpreter(program: Path) -> str:
    """The program interpreter that the program requests, or ""."""
    data = program.read_bytes()
    for kind, offset, _, size in _segments(data)[2]:
        if kind == PT_INTERP:
            return data[offset:offset + size].rstrip(b"\0").decode()
    return ""


def needed(program: Path) -> List[str]:
    """The libraries that the program's dynamic section names."""
    data = program.read_bytes()
    order, wide, segments = _segments(data)
    dynamic = [(offset, size) for kind, offset, _, size in segments if kind == PT_DYNAMIC]
    if not dynamic:
        return []
    entry = order + ("qQ" if wide else "iI")
    tags: List[Tuple[int, int]] = []
    offset, size = dynamic[0]
    for at in range(offset, offset + size, struct.calcsize(entry)):
        tag, value = struct.unpack_from(entry, data, at)
        if tag == DT_NULL:
            break
        tags.append((tag, value))
    # The string table's address is virtual: in the file it is where the
    # loaded segment that holds it puts it.
    strtab = next(value for tag, value in tags if tag == DT_STRTAB)
    start = next(offset + strtab - vaddr for kind, offset, vaddr, size in segments
                 if kind == PT_LOAD and vaddr <= strtab < vaddr + size)
    names = []
    for tag, value in tags:
        if tag == DT_NEEDED:
            names.append(data[start + value:data.index(b"\0", start + value)].decode())
    return names

"""The release's download page, index.html, made from the files it holds:
which file fits which system, how to install it and how to verify it, each
file with its size and SHA-256. One static file, with no script and nothing
from elsewhere."""

import math
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import jinja2

from ship import formats, tables
from ship.words import plan
from ship.log import die
from ship.words.plan import BOM, KEY, MORE, RECORD, Plan, Section
from ship.words.sums import checksum
from ship.tables import Tables


# The table of the bills, which the page shows collapsed, after the rest:
# one beside each download, they would be half of its height.
BILLS = ("bills", "The bills of materials (CycloneDX): the libraries in each download, their "
         "packages, versions and licences", "of the download")


def own(release: Plan) -> List[Section]:
    """The page's own parts: how to verify a download, and what else the
    release holds (the record, the bills)."""
    bills = tuple((bill.describes, bill.name)
                  for bill in sorted(release.of(BOM), key=lambda bill: bill.name))
    return [Section("verify", "Verify a download", "verify.html", ()),
            Section("more", "What else the release holds", "more.html", ()),
            Section("more-record", "", "", ((*MORE, (
                ("the build record: the commit, the time and every package and version that "
                 "built the release, to rebuild it byte for byte",
                 release.of(RECORD)[0].name),)),)),
            Section("more-bills", "", "", ((*BILLS, bills),))]


def sections(release: Plan, project: Tables, directory: Optional[Path]) -> List[Section]:
    """The parts of the page, in their order (formats.PARTS): each format's,
    and its own."""
    found = [section for format in formats.FORMATS
             for section in format.page(release, project, directory)] + own(release)
    unplaced = [section.anchor for section in found if section.anchor not in formats.PARTS]
    if unplaced:
        die(f"page: the parts {', '.join(unplaced)} have no place on the page: name each in "
            "PARTS of ship/formats/__init__.py, where it goes")
    return sorted(found, key=lambda section: formats.PARTS.index(section.anchor))


def rows(parts: List[Section]) -> Dict[str, Tuple[str, str, Tuple[Tuple[str, str], ...]]]:
    """Each table of files of the parts: its caption, the header of its first
    column, and its rows, of every part that adds to it."""
    merged: Dict[str, Tuple[str, str, Tuple[Tuple[str, str], ...]]] = {}
    for section in parts:
        for name, caption, first, table in section.tables:
            caption, first, before = merged.get(name, (caption, first, ()))
            merged[name] = (caption, first, before + table)
    return merged


def values(release: Plan, parts: List[Section]) -> Dict[str, object]:
    """What the page's template shows besides its tables: the release's, and
    what each part says, no name of which may be another's."""
    facts = release.facts
    keyring = [key.name for key in release.of(KEY) if "/" not in key.name]
    found: Dict[str, object] = {"version": facts.version, "base": facts.base,
                                "fingerprint": facts.fingerprint or None,
                                "keyring": "".join(keyring[:1])}
    for section in parts:
        for name, value in section.values:
            if name in found:
                die(f"page: the part {section.anchor} shows {name}, which "
                    "another part shows too")
            found[name] = value
    return found


def unshown(release: Plan, project: Tables) -> List[str]:
    """What the plan puts on the page and the page shows in no table, and
    what the page shows that the plan does not make."""
    shown = {name for _, _, table in rows(sections(release, project, None)).values()
             for _, name in table}
    made = {artifact.name for artifact in release.artifacts()}
    return ([f"{artifact.name} is not on the download page" for artifact in release.artifacts()
             if artifact.shown and artifact.name not in shown]
            + [f"the download page shows {name}, which no step makes"
               for name in sorted(shown - made)])


def size(count: int) -> str:
    """A size as numfmt --to=iec-i writes it, rounding up: 921 B, 1.5 KiB,
    13 KiB."""
    if count < 1024:
        return f"{count} B"
    value = float(count)
    for unit in "KMGTPEZY":
        value /= 1024
        shown = math.ceil(value * 10) / 10 if value < 10 else float(math.ceil(value))
        if shown < 1024:
            text = f"{shown:.1f}" if shown < 10 else f"{shown:.0f}"
            return f"{text} {unit}iB"
    return f"{count} B"


@dataclass(frozen=True)
class Row:
    """A file of a table: what names its row, and the file's name, size
    and SHA-256."""
    header: str
    name: str
    size: str
    sha256: str


@dataclass(frozen=True)
class Table:
    caption: str
    first: str
    rows: Tuple[Row, ...]


def row(directory: Path, header: str, name: str) -> Row:
    count, sha256 = checksum(directory / name)
    return Row(header, name, size(count), sha256)


def render(directory: Path, release: Plan, project: Tables) -> str:
    """The page of the release in directory: the template beside this
    module, with the parts' own beside theirs, every value escaped."""
    template = jinja2.Environment(
        loader=jinja2.FileSystemLoader([Path(__file__).parent, Path(formats.__file__).parent]),
        autoescape=True, keep_trailing_newline=True, trim_blocks=True, lstrip_blocks=True,
        undefined=jinja2.StrictUndefined).get_template("page.html")
    parts = sections(release, project, directory)
    tables = {name: Table(caption, first, tuple(row(directory, header, file)
                                                for header, file in files))
              for name, (caption, first, files) in rows(parts).items()}
    return template.render(values(release, parts) | {"sections": parts, "tables": tables})


def action(path: Path, _: str) -> None:
    """The release's step that writes the download page, by the plan at
    path."""
    write(plan.stage(path), plan.read(path), tables.load())


def write(directory: Path, release: Plan, project: Tables) -> None:
    """Writes directory/index.html, whole or not at all."""
    page = render(directory, release, project)
    new = directory / "index.html.new"
    new.write_text(page, encoding="utf-8")
    new.chmod(0o644)
    new.replace(directory / "index.html")

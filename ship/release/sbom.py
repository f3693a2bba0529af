"""The bill of materials of one download of a release, FILE.cdx.json, in
CycloneDX 1.6 JSON: the download itself (its name and SHA-256), friday13
(its version and licence), each library whose code is inside its program, as
the linker's map found it (the .libraries list that its notices come
from), and, for a .deb, the runtime dependencies that the package declares.
Every byte follows from those: the serial number from the commit and the
download's name, the time from SOURCE_DATE_EPOCH."""

import json
import time
import uuid
from pathlib import Path
from typing import Dict, List, Tuple, Union

from ship import formats, tables
from ship.words import plan
from ship.words.libraries import LICENCE, Library, read_libraries
from ship.words.sums import checksum

# A fixed namespace of friday13's own for its version 5 UUIDs.
NAMESPACE = uuid.UUID("6f1c2a53-8d64-5b0e-9c8e-13f2d0a1b2c3")

Json = Union[None, bool, int, str, List["Json"], Dict[str, "Json"]]


def purl_escape(text: str) -> str:
    """A purl's version, what is not plain escaped."""
    for plain, escaped in (("%", "%25"), ("+", "%2B"), (":", "%3A"), ("~", "%7E")):
        text = text.replace(plain, escaped)
    return text


def linked(libraries: List[Tuple[Library, str]]) -> List[Dict[str, Json]]:
    """The libraries linked into a program, each of its Debian release."""
    components: List[Dict[str, Json]] = []
    for library, distro in libraries:
        purl = (f"pkg:deb/debian/{library.name}@{purl_escape(library.version)}"
                f"?arch={library.arch}&distro={distro}")
        components.append({
            "type": "library", "bom-ref": purl, "name": library.name,
            "version": library.version, "purl": purl,
            "licenses": [{"expression": library.licence}],
            "properties": [{"name": "debian:source", "value": library.source}]})
    return components


def depended(depends: Tuple[str, ...], arch: str, distro: str) -> List[Dict[str, Json]]:
    """The packages that a download of arch depends on, each as it declares
    it."""
    components: List[Dict[str, Json]] = []
    for dependency in depends:
        package = dependency.split("|")[0].split("(")[0].strip()
        purl = f"pkg:deb/debian/{package}?arch={arch}&distro={distro}"
        components.append({
            "type": "library", "bom-ref": purl, "name": package, "scope": "required",
            "purl": purl, "properties": [{"name": "debian:depends", "value": dependency}]})
    return components


def bom(download: Path, libraries: List[Tuple[Library, str]], depends: Tuple[str, ...],
        arch: str, version: str, commit: str, epoch: int) -> Dict[str, Json]:
    """The bill of download, which holds friday13 and the libraries, each
    with the Debian release it is of, and the dependencies that it declares,
    of arch."""
    name = download.name
    found = linked(libraries)
    if depends:
        found += depended(depends, arch, libraries[0][1])
    references: List[Json] = [component["purl"] for component in found]
    components: List[Json] = [{
        "type": "application", "bom-ref": "friday13", "name": "friday13", "version": version,
        "licenses": [{"license": {"id": LICENCE}}], "purl": f"pkg:generic/friday13@{version}"},
        *found]
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{uuid.uuid5(NAMESPACE, f'{commit} {name}')}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "component": {
                "type": "file", "bom-ref": "download", "name": name,
                "hashes": [{"alg": "SHA-256",
                            "content": checksum(download)[1]}]}},
        "components": components,
        "dependencies": [{"ref": "download", "dependsOn": ["friday13"]},
                         {"ref": "friday13", "dependsOn": references}],
    }


def render(value: Json) -> str:
    """JSON as the release has always written its bills of materials: keys in
    order, two spaces an indent, " : " between key and value, a nested
    object or array on a line of its own, an array of plain values on one
    line where it fits in 74 columns."""
    lines: List[str] = []
    _write(lines, value, "", "")
    return "\n".join(lines) + "\n"


def _one_line(items: List[Json]) -> bool:
    if len(items) * 3 >= 74 or any(isinstance(i, (list, dict)) and i for i in items):
        return False
    return 4 + (len(items) - 1) * 2 + sum(len(json.dumps(i)) for i in items) < 74


def _write(lines: List[str], item: Json, indent: str, text: str) -> None:
    """Writes item to lines, at indent, after text: its key, or only the
    indent."""
    if isinstance(item, dict) and item:
        _open(lines, text, indent + "{")
        keys = sorted(item)
        for index, key in enumerate(keys):
            _write(lines, item[key], indent + "  ", f"{indent}  {json.dumps(key)} : ")
            if index < len(keys) - 1:
                lines[-1] += ","
        lines.append(indent + "}")
    elif isinstance(item, list) and item and not _one_line(item):
        _open(lines, text, indent + "[")
        for index, element in enumerate(item):
            _write(lines, element, indent + "  ", indent + "  ")
            if index < len(item) - 1:
                lines[-1] += ","
        lines.append(indent + "]")
    elif isinstance(item, list):
        shown = ", ".join(json.dumps(element) for element in item)
        lines.append(text + (f"[ {shown} ]" if item else "[]"))
    else:
        lines.append(text + ("{}" if isinstance(item, dict) else json.dumps(item)))


def _open(lines: List[str], text: str, bracket: str) -> None:
    """An object's or array's key on a line of its own, then its bracket."""
    if text.strip():
        lines.append(text)
    lines.append(bracket)


def write_bom(download: Path, programs: List[Tuple[Path, str]], depends: Tuple[str, ...],
              arch: str, version: str, commit: str, epoch: int) -> Path:
    """Writes download.cdx.json, of the programs' .libraries lists, each with
    its Debian release, and the download's dependencies; returns its path."""
    libraries = [(library, distro) for path, distro in programs
                 for library in read_libraries(path)]
    made = bom(download, libraries, depends, arch, version, commit, epoch)
    path = download.with_name(download.name + ".cdx.json")
    path.write_text(render(made), encoding="utf-8")
    return path


def action(path: Path, name: str) -> None:
    """The release's step that writes the bill of materials of its download
    name, by the plan at path."""
    release, project = plan.read(path), tables.load()
    download, facts = release.artifact(name), release.facts
    programs = [(plan.libraries(path, download, target), project.target_suite(target))
                for target in download.targets]
    file = plan.stage(path) / name
    write_bom(file, programs, formats.depends(download, file) or (), download.arch or facts.host,
              facts.version, facts.commit, facts.epoch)

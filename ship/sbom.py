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
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Tuple, Union

from ship import plan, tables
from ship.formats import described
from ship.log import die
from ship.sums import checksum

# friday13's own licence, as SPDX names it.
LICENCE = "MIT"
# A fixed namespace of friday13's own for its version 5 UUIDs.
NAMESPACE = uuid.UUID("6f1c2a53-8d64-5b0e-9c8e-13f2d0a1b2c3")

Json = Union[None, bool, int, str, List["Json"], Dict[str, "Json"]]


@dataclass(frozen=True)
class Library:
    """A line of a .libraries file: "NAME:ARCH VERSION SOURCE SPDX"."""
    name: str
    arch: str
    version: str
    source: str
    licence: str


def read_libraries(path: Path) -> List[Library]:
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        die(f"sbom: {path} cannot be read: {error.strerror}")
    libraries = []
    for line in lines:
        words = line.split(" ", 3)
        if len(words) != 4 or ":" not in words[0]:
            die(f"sbom: {path}: not a library: {line}")
        name, _, arch = words[0].partition(":")
        libraries.append(Library(name, arch, *words[1:]))
    if not libraries:
        die(f"sbom: {path} names no library")
    return libraries


def purl_escape(text: str) -> str:
    """A purl's version, what is not plain escaped."""
    for plain, escaped in (("%", "%25"), ("+", "%2B"), (":", "%3A"), ("~", "%7E")):
        text = text.replace(plain, escaped)
    return text


def bom(download: Path, libraries: List[Tuple[Library, str]], arch: str, version: str,
        commit: str, epoch: int) -> Dict[str, Json]:
    """The bill of download, which holds friday13 and the libraries, each
    with the Debian release it is of; a .deb of arch also its dependencies."""
    name = download.name
    components: List[Json] = [{
        "type": "application", "bom-ref": "friday13", "name": "friday13", "version": version,
        "licenses": [{"license": {"id": LICENCE}}], "purl": f"pkg:generic/friday13@{version}"}]
    references: List[Json] = []
    for library, distro in libraries:
        purl = (f"pkg:deb/debian/{library.name}@{purl_escape(library.version)}"
                f"?arch={library.arch}&distro={distro}")
        components.append({
            "type": "library", "bom-ref": purl, "name": library.name,
            "version": library.version, "purl": purl,
            "licenses": [{"expression": library.licence}],
            "properties": [{"name": "debian:source", "value": library.source}]})
        references.append(purl)
    if name.endswith(".deb"):
        distro = libraries[0][1]
        for dependency in described.depends(described.control(download)):
            package = dependency.split("|")[0].split("(")[0].strip()
            purl = f"pkg:deb/debian/{package}?arch={arch}&distro={distro}"
            components.append({
                "type": "library", "bom-ref": purl, "name": package, "scope": "required",
                "purl": purl, "properties": [{"name": "debian:depends", "value": dependency}]})
            references.append(purl)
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

    def plain(item: Json) -> str:
        return json.dumps(item)

    def one_line(items: List[Json]) -> bool:
        if len(items) * 3 >= 74 or any(isinstance(i, (list, dict)) and i for i in items):
            return False
        return 4 + (len(items) - 1) * 2 + sum(len(plain(i)) for i in items) < 74

    def write(item: Json, indent: str, text: str) -> None:
        """Writes item, at indent, after text: its key, or only the indent."""
        if isinstance(item, dict) and item:
            if text.strip():
                lines.append(text)
            lines.append(indent + "{")
            keys = sorted(item)
            for index, key in enumerate(keys):
                write(item[key], indent + "  ", f"{indent}  {plain(key)} : ")
                if index < len(keys) - 1:
                    lines[-1] += ","
            lines.append(indent + "}")
        elif isinstance(item, list) and item and not one_line(item):
            if text.strip():
                lines.append(text)
            lines.append(indent + "[")
            for index, element in enumerate(item):
                write(element, indent + "  ", indent + "  ")
                if index < len(item) - 1:
                    lines[-1] += ","
            lines.append(indent + "]")
        elif isinstance(item, list):
            shown = ", ".join(plain(element) for element in item)
            lines.append(text + (f"[ {shown} ]" if item else "[]"))
        else:
            lines.append(text + ("{}" if isinstance(item, dict) else plain(item)))

    write(value, "", "")
    return "\n".join(lines) + "\n"


def write_bom(download: Path, programs: List[Tuple[Path, str]], arch: str, version: str,
              commit: str, epoch: int) -> Path:
    """Writes download.cdx.json, of the programs' .libraries lists, each with
    its Debian release; returns its path."""
    libraries = [(library, distro) for path, distro in programs
                 for library in read_libraries(path)]
    made = bom(download, libraries, arch, version, commit, epoch)
    path = download.with_name(download.name + ".cdx.json")
    path.write_text(render(made), encoding="utf-8")
    return path


def step(path: Path, name: str) -> None:
    """The release's step that writes the bill of materials of its download
    name, by the plan at path."""
    release, project = plan.read(path), tables.load()
    download, facts = release.artifact(name), release.facts
    programs = [(plan.notices(path, download, target), project.target_suite(target))
                for target in plan.image_targets(release, download)]
    write_bom(plan.staging(path) / name, programs, download.arch or facts.host, facts.version,
              facts.commit, facts.epoch)

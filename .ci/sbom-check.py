#!/usr/bin/env python3
"""Checks what the bills of materials of a release's downloads
(FILE.cdx.json beside FILE) name: its download by its SHA-256 and friday13
at the release's version; of a download that declares its dependencies (a
.deb), exactly those, of any other exactly the Debian packages and
versions that its NOTICES.txt names, as its package format reads them
(ship/formats/). Run in the build environment of this machine's Debian
release, which reads every format, with the release's plan and its
directory, the files named as the release names them (in its folders):

    python3 .ci/sbom-check.py PLAN DIR FILE.cdx.json...
"""
import hashlib
import json
import os
import re
import sys
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

# The source, for the machinery's own modules.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from ship import formats  # noqa: E402
from ship.log import Fault  # noqa: E402
from ship.words import plan  # noqa: E402


def depends_problem(declared: Tuple[str, ...], components: List[Dict[str, Any]]
                    ) -> Optional[str]:
    """Unless a bill names exactly the dependencies that its download
    declares, what it names instead."""
    named = tuple(
        p["value"] for c in components for p in c.get("properties", [])
        if p["name"] == "debian:depends"
    )
    if named != declared:
        return f"names the dependencies {named}, and the package declares {declared}"
    return None


def check(made: plan.Plan, directory: str, name: str) -> Optional[str]:
    path = os.path.join(directory, name)
    with open(path, encoding="utf-8") as file:
        bom: Dict[str, Any] = json.load(file)
    download = path[: -len(".cdx.json")]
    with open(download, "rb") as file:
        sha256 = hashlib.sha256(file.read()).hexdigest()
    described = bom["metadata"]["component"]
    if described["name"] != os.path.basename(download) or described["hashes"] != [
        {"alg": "SHA-256", "content": sha256}
    ]:
        return f"does not name {download} with its SHA-256 {sha256}"
    components: List[Dict[str, Any]] = bom["components"]
    own = [c for c in components if c["name"] == "friday13"]
    version = made.facts.version
    if not own or own != [c for c in own
                          if c.get("version") == version and c["type"] == "application"]:
        return f"does not name friday13 {version}"
    return contents_problem(made, download, name[: -len(".cdx.json")], components)


def contents_problem(made: plan.Plan, download: str, name: str,
                     components: List[Dict[str, Any]]) -> Optional[str]:
    """Unless a bill names the dependencies that its download declares, or
    else the libraries of its NOTICES.txt, what it names instead."""
    libraries = sorted(
        (c["name"], c["version"]) for c in components if c["type"] == "library" and "version" in c
    )
    if not libraries:
        return "names no library"
    artifact = made.artifact(name)
    declared = formats.depends(artifact, Path(download))
    if declared is not None:
        return depends_problem(declared, components)
    inside = formats.notices(artifact, Path(download))
    if inside is None:
        return "is of a download whose format reads no NOTICES.txt"
    named = sorted(
        (package.split(":")[0], package_version)
        for package, package_version in re.findall(
            r"^   Debian package: (\S+) (\S+) \(source package", inside, re.M
        )
    )
    if libraries != named:
        return f"names the libraries {libraries}, and its NOTICES.txt {named}"
    return None


def main() -> None:
    made, directory, paths = plan.read(Path(sys.argv[1])), sys.argv[2], sys.argv[3:]
    failed = 0
    for path in paths:
        try:
            problem = check(made, directory, path)
        except Fault as fault:
            problem = str(fault)
        if problem:
            print(f"CI: {path}: {problem}", file=sys.stderr)
            failed += 1
        else:
            print(f"{os.path.basename(path)}: the download's SHA-256, its libraries")
    if not paths or failed:
        sys.exit(1)


if __name__ == "__main__":
    main()

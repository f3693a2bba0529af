#!/usr/bin/env python3
"""Checks the bills of materials of a release's downloads (FILE.cdx.json
beside FILE): each valid CycloneDX 1.6 by CycloneDX's own strict JSON
validator, naming its download by its SHA-256 and friday13 at the
release's version; a tarball's, zip's, rpm's or pacman package's naming
exactly the Debian packages and versions that the NOTICES.txt inside names,
the container image's those of the NOTICES.txt of each of its images; a
.deb's naming exactly the dependencies that its Depends field declares. Run in the build environment
of Debian 13, which has python3-cyclonedx-lib:

    python3 .ci/sbom-check.py VERSION FILE.cdx.json...
"""
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile
from typing import Any, Dict, List, Optional

from cyclonedx.schema import SchemaVersion
from cyclonedx.validation.json import JsonStrictValidator


def image_notices(download: str) -> str:
    """The NOTICES.txt of each image of an OCI layout's tar, one after
    another."""
    with tarfile.open(download) as layout:
        blobs = {m.name: layout.extractfile(m).read()  # type: ignore[union-attr]
                 for m in layout.getmembers() if m.isfile()}

    def blob(digest: str) -> bytes:
        return blobs[f"blobs/sha256/{digest.removeprefix('sha256:')}"]

    [top] = json.loads(blobs["index.json"])["manifests"]
    texts = []
    for entry in json.loads(blob(top["digest"]))["manifests"]:
        [layer] = json.loads(blob(entry["digest"]))["layers"]
        with tarfile.open(fileobj=io.BytesIO(blob(layer["digest"]))) as files:
            member = files.extractfile("usr/share/licenses/friday13/NOTICES.txt")
            assert member is not None
            texts.append(member.read().decode())
    return "".join(texts)


def notices_of(download: str) -> str:
    """The text of the NOTICES.txt inside a tarball, zip, rpm, image or
    pacman package."""
    if download.endswith("-oci.tar"):
        return image_notices(download)
    if download.endswith(".pkg.tar.zst"):
        # zstd's, which bsdtar reads.
        return subprocess.run(["bsdtar", "-xOf", download,
                               "usr/share/licenses/friday13/NOTICES.txt"], check=True,
                              capture_output=True, text=True).stdout
    if download.endswith(".zip"):
        with zipfile.ZipFile(download) as archive:
            name = next(n for n in archive.namelist() if n.endswith("/NOTICES.txt"))
            return archive.read(name).decode()
    if download.endswith(".rpm"):
        # Its payload, as a tar.
        with open(download, "rb") as file:
            payload = subprocess.run(["rpm2archive", "-n", "-"], stdin=file, check=True,
                                     capture_output=True).stdout
        tarball = tarfile.open(fileobj=io.BytesIO(payload))
    else:
        tarball = tarfile.open(download)
    with tarball as archive:
        member = next(m for m in archive.getmembers() if m.name.endswith("/NOTICES.txt"))
        extracted = archive.extractfile(member)
        assert extracted is not None
        return extracted.read().decode()


def depends_problem(deb: str, components: List[Dict[str, Any]]) -> Optional[str]:
    """Unless a .deb's bill names exactly the dependencies that its Depends
    field declares, what it names instead."""
    depends = subprocess.run(
        ["dpkg-deb", "--field", deb, "Depends"], check=True, capture_output=True, text=True
    ).stdout.strip()
    declared = [
        p["value"] for c in components for p in c.get("properties", [])
        if p["name"] == "debian:depends"
    ]
    if ", ".join(declared) != depends:
        return f"names the dependencies {declared}, and the package declares {depends}"
    return None


def check(version: str, path: str, validator: Any) -> Optional[str]:
    with open(path, encoding="utf-8") as file:
        text = file.read()
    error = validator.validate_str(text)
    if error is not None:
        return f"not valid CycloneDX 1.6: {error}"
    bom: Dict[str, Any] = json.loads(text)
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
    if not own or own != [c for c in own
                          if c.get("version") == version and c["type"] == "application"]:
        return f"does not name friday13 {version}"
    libraries = sorted(
        (c["name"], c["version"]) for c in components if c["type"] == "library" and "version" in c
    )
    if not libraries:
        return "names no library"
    if download.endswith(".deb"):
        return depends_problem(download, components)
    named = sorted(
        (package.split(":")[0], package_version)
        for package, package_version in re.findall(
            r"^   Debian package: (\S+) (\S+) \(source package", notices_of(download), re.M
        )
    )
    if libraries != named:
        return f"names the libraries {libraries}, and its NOTICES.txt {named}"
    return None


def main() -> None:
    version, paths = sys.argv[1], sys.argv[2:]
    validator = JsonStrictValidator(SchemaVersion.V1_6)
    failed = 0
    for path in paths:
        problem = check(version, path, validator)
        if problem:
            print(f"CI: {path}: {problem}", file=sys.stderr)
            failed += 1
        else:
            print(f"{os.path.basename(path)}: valid CycloneDX 1.6, the download's SHA-256, "
                  "its libraries")
    if not paths or failed:
        sys.exit(1)


if __name__ == "__main__":
    main()

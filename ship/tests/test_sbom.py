import hashlib
import json
import shutil
import subprocess
import uuid
from pathlib import Path

import pytest

from ship.formats import metadata
from ship.release import sbom
from ship.words import libraries as listed
from ship.log import Fault

LIBRARIES = ("libc6-dev:amd64 2.41-12+deb13u6 glibc LGPL-2.1-or-later\n"
             "libgcc-14-dev:amd64 1:14.2.0~rc1 gcc-14 GPL-3.0-or-later WITH GCC-exception-3.1\n")


def test_rendered_as_the_release_writes_json() -> None:
    value: sbom.Json = {"b": [1, "two"], "a": {"x": []}, "c": [{"k": "v"}],
                        "d": ["a-long-reference-" + "x" * 30, "a-second-long-one-" + "y" * 30]}
    assert sbom.render(value) == (
        '{\n'
        '  "a" : \n'
        '  {\n'
        '    "x" : []\n'
        '  },\n'
        '  "b" : [ 1, "two" ],\n'
        '  "c" : \n'
        '  [\n'
        '    {\n'
        '      "k" : "v"\n'
        '    }\n'
        '  ],\n'
        '  "d" : \n'
        '  [\n'
        f'    "a-long-reference-{"x" * 30}",\n'
        f'    "a-second-long-one-{"y" * 30}"\n'
        '  ]\n'
        '}\n')


@pytest.fixture
def libraries(tmp_path: Path) -> Path:
    path = tmp_path / "friday13_static.libraries"
    path.write_text(LIBRARIES)
    return path


def test_a_tarball_names_itself_friday13_and_each_library(tmp_path: Path, libraries: Path) -> None:
    download = tmp_path / "friday13-1.0.0-linux-amd64.tar.gz"
    download.write_bytes(b"tarball")
    written = sbom.write_bom(download, [(libraries, "trixie")], (), "amd64", "1.0.0", "c0ffee",
                             86400)
    bom = json.loads(written.read_text())
    assert bom["serialNumber"] == "urn:uuid:" + str(
        uuid.uuid5(sbom.NAMESPACE, "c0ffee friday13-1.0.0-linux-amd64.tar.gz"))
    assert bom["metadata"]["timestamp"] == "1970-01-02T00:00:00Z"
    assert bom["metadata"]["component"]["hashes"] == [{
        "alg": "SHA-256",
        "content": hashlib.sha256(b"tarball").hexdigest()}]
    purls = [component.get("purl") for component in bom["components"]]
    assert purls == ["pkg:generic/friday13@1.0.0",
                     "pkg:deb/debian/libc6-dev@2.41-12%2Bdeb13u6?arch=amd64&distro=trixie",
                     "pkg:deb/debian/libgcc-14-dev@1%3A14.2.0%7Erc1?arch=amd64&distro=trixie"]
    assert bom["components"][2]["licenses"] == [
        {"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}]
    assert bom["dependencies"][1] == {"ref": "friday13", "dependsOn": purls[1:]}


@pytest.mark.skipif(shutil.which("dpkg-deb") is None, reason="dpkg-deb (dpkg) is missing")
def test_a_deb_names_its_dependencies(tmp_path: Path, libraries: Path) -> None:
    tree = tmp_path / "tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        "Package: friday13\nVersion: 1.0.0\nArchitecture: arm64\nMaintainer: m <m@example.org>\n"
        "Depends: libc6 (>= 2.34), libgcc-s1 | libgcc1\nDescription: d\n")
    deb = tmp_path / "friday13_1.0.0_arm64.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(deb)],
                   check=True, stdout=subprocess.DEVNULL)
    depends = metadata.depends(metadata.control(deb))
    bom = json.loads(sbom.write_bom(deb, [(libraries, "trixie")], depends, "arm64", "1.0.0", "c", 0)
                     .read_text())
    required = [(c["purl"], c["properties"][0]["value"]) for c in bom["components"]
                if c.get("scope") == "required"]
    assert required == [("pkg:deb/debian/libc6?arch=arm64&distro=trixie", "libc6 (>= 2.34)"),
                        ("pkg:deb/debian/libgcc-s1?arch=arm64&distro=trixie",
                         "libgcc-s1 | libgcc1")]


@pytest.mark.parametrize("text, fault", [("", "names no library"),
                                         ("libc6-dev 2.41 glibc LGPL\n", "not a library")])
def test_a_bad_list_of_libraries(tmp_path: Path, text: str, fault: str) -> None:
    path = tmp_path / "x.libraries"
    path.write_text(text)
    with pytest.raises(Fault, match=fault):
        listed.read_libraries(path)

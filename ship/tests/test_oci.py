"""The container image's layout, read back as OCI's image format has it:
every blob under its own digest, an index of an image per platform, each
one layer of the program and its licences only, dated SOURCE_DATE_EPOCH,
and the same bytes every time."""

import gzip
import hashlib
import io
import json
import tarfile
from pathlib import Path
from typing import Any, Dict, List

from ship.formats import oci

EPOCH = 1798200000
LABELS = {"org.opencontainers.image.version": "1.0.0"}


def tarball(directory: Path, arch: str) -> Path:
    path = directory / f"friday13-1.0.0-linux-{arch}.tar.gz"
    with tarfile.open(path, "w:gz") as archive:
        for name, data in (("bin/friday13", f"program of {arch}"), ("LICENSE", "MIT"),
                           ("NOTICES.txt", "notices"), ("README.md", "not in the image")):
            member = tarfile.TarInfo(f"{path.name.removesuffix('.tar.gz')}/{name}")
            member.size, member.mode = len(data), 0o755
            archive.addfile(member, io.BytesIO(data.encode()))
    return path


def read(layout: bytes) -> Dict[str, bytes]:
    with tarfile.open(fileobj=io.BytesIO(layout)) as archive:
        return {member.name: archive.extractfile(member).read()  # type: ignore[union-attr]
                for member in archive.getmembers() if member.isfile()}


def blob(files: Dict[str, bytes], descriptor: Dict[str, Any]) -> Any:
    data = files[f"blobs/sha256/{descriptor['digest'].removeprefix('sha256:')}"]
    assert len(data) == descriptor["size"]
    return data if descriptor["mediaType"] == oci.LAYER else json.loads(data)


def image_of_its_program_alone(files: Dict[str, bytes], entry: Dict[str, Any],
                               labels: Dict[str, str], source: Path) -> None:
    """The image of entry: its config, and one layer of the program of the
    tarball source, its licence and notices, dated EPOCH."""
    manifest = blob(files, entry)
    config = blob(files, manifest["config"])
    assert config["config"] == {"Entrypoint": ["/usr/bin/friday13"], "User": "65534:65534",
                                "Labels": labels}
    assert config["created"] == "2026-12-25T12:00:00Z"
    [descriptor] = manifest["layers"]
    plain = gzip.decompress(blob(files, descriptor))
    assert config["rootfs"]["diff_ids"] == ["sha256:" + hashlib.sha256(plain).hexdigest()]
    with tarfile.open(fileobj=io.BytesIO(plain)) as layer:
        members: List[tarfile.TarInfo] = layer.getmembers()
        contents = {m.name: layer.extractfile(m).read()  # type: ignore[union-attr]
                    for m in members if m.isfile()}
    assert contents == {
        "usr/bin/friday13": f"program of {source.name.split('-')[-1][:-7]}".encode(),
        "usr/share/licenses/friday13/LICENSE": b"MIT",
        "usr/share/licenses/friday13/NOTICES.txt": b"notices"}
    assert {(m.mtime, m.uid, m.gid, m.uname) for m in members} == {(EPOCH, 0, 0, "")}
    assert {m.name: m.mode for m in members}["usr/bin/friday13"] == 0o755


def test_an_index_of_one_image_per_platform_each_of_its_program_alone(tmp_path: Path) -> None:
    images = [(tarball(tmp_path, "amd64"), "amd64"), (tarball(tmp_path, "armhf"), "arm/v7")]
    layout, digests = oci.archive(images, LABELS, "friday13:1.0.0", EPOCH)
    digest = digests[0]
    files = read(layout)
    for name, data in files.items():
        if name.startswith("blobs/"):
            assert name == "blobs/sha256/" + hashlib.sha256(data).hexdigest()
    assert json.loads(files["oci-layout"]) == {"imageLayoutVersion": "1.0.0"}
    [top] = json.loads(files["index.json"])["manifests"]
    assert top["digest"] == digest and top["annotations"] == {
        "org.opencontainers.image.ref.name": "friday13:1.0.0"}
    index = blob(files, top)
    assert index["annotations"]["org.opencontainers.image.created"] == "2026-12-25T12:00:00Z"
    assert digests[1:] == [m["digest"] for m in index["manifests"]]
    assert [m["platform"] for m in index["manifests"]] == [
        {"architecture": "amd64", "os": "linux"},
        {"architecture": "arm", "os": "linux", "variant": "v7"}]
    for (source, _), entry in zip(images, index["manifests"]):
        image_of_its_program_alone(files, entry, index["annotations"], source)
    assert oci.archive(images, LABELS, "friday13:1.0.0", EPOCH) == (layout, digests)
    assert oci.archive(images, LABELS, "friday13:1.0.0", EPOCH + 1)[0] != layout
    (tmp_path / "image.tar").write_bytes(layout)
    assert oci.digest(tmp_path / "image.tar") == digest


def test_what_the_signature_signs() -> None:
    assert json.loads(oci.signed("example.org/friday13:1.0.0", "sha256:ab")) == {
        "critical": {"identity": {"docker-reference": "example.org/friday13:1.0.0"},
                     "image": {"docker-manifest-digest": "sha256:ab"},
                     "type": "atomic container signature"},
        "optional": {"creator": "friday13's release"}}

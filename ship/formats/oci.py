"""The container image: one OCI image index of an image per architecture,
in an OCI image layout in a tar (podman's and skopeo's oci-archive:). Each
image is one layer that holds the architecture's static program, byte for
byte its tarball's, its licence and its notices, and nothing else: no shell,
no library, no base image. Its entrypoint is the program, its user a
numeric one that is not root. Written here rather than with umoci or
buildah: the layout is a few JSON documents and two tars, and written so,
every byte follows from the programs, the commit and SOURCE_DATE_EPOCH
(every time in it is that one)."""

import gzip
import hashlib
import io
import json
import tarfile
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path, PurePath
from typing import Dict, List, Optional, Tuple

from ship import run, tables
from ship.words import plan
from ship.formats import metadata
from ship.log import die
from ship.formats import targets
from ship.words.plan import Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables

# What the image's signatures sign, which the image's step writes.
SIGNED = f"{plan.WORK}/oci-signed"
# The kinds of the image and of its signatures' lookaside store.
IMAGE, SIGNATURES = Kind("image"), Kind("image-signature")

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
# The user the program runs as: nobody's ids, which no file of the image needs.
USER = "65534:65534"
ENTRYPOINT = "/usr/bin/friday13"
# What the layer holds: each file of the unpacked tarball and where it goes.
FILES = (("bin/friday13", ENTRYPOINT[1:], 0o755),
         ("LICENSE", "usr/share/licenses/friday13/LICENSE", 0o644),
         ("NOTICES.txt", "usr/share/licenses/friday13/NOTICES.txt", 0o644))


@dataclass(frozen=True)
class Blob:
    """A blob of the layout: its bytes and media type."""
    data: bytes
    media: str

    @property
    def digest(self) -> str:
        return "sha256:" + hashlib.sha256(self.data).hexdigest()

    def descriptor(self, **more: object) -> Dict[str, object]:
        return {"mediaType": self.media, "digest": self.digest, "size": len(self.data), **more}


def document(value: object) -> bytes:
    """JSON as the layout holds it: keys sorted, no spaces."""
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode("utf-8")


def with_directories(files: List[Tuple[str, bytes, int]]) -> List[Tuple[str, bytes, int]]:
    """The files, each after the directories it is in that come before it."""
    members: List[Tuple[str, bytes, int]] = []
    for path, data, mode in files:
        parts = path.split("/")
        for depth in range(1, len(parts)):
            directory = ("/".join(parts[:depth]) + "/", b"", 0o755)
            if directory not in members:
                members.append(directory)
        members.append((path, data, mode))
    return members


def tar(members: List[Tuple[str, bytes, int]], epoch: int) -> bytes:
    """A tar of members (name, bytes, mode; a name ending in / a directory),
    root's and dated epoch, in the order given, each after its directories."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data, mode in with_directories(members):
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mode, info.mtime = mode, epoch
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def layer(tarball: Path, epoch: int) -> bytes:
    """The uncompressed layer of the program in tarball and its licences."""
    top = tarball.name.removesuffix(".tar.gz")
    members: List[Tuple[str, bytes, int]] = []
    with tarfile.open(tarball) as archive:
        for inside, path, mode in FILES:
            member = archive.extractfile(f"{top}/{inside}")
            if member is None:
                die(f"oci: {tarball.name} holds no file {top}/{inside}")
            members.append((path, member.read(), mode))
    return tar(members, epoch)


def oci_platform(platform: str) -> Dict[str, str]:
    """The OCI platform of the tables' ARCHITECTURE/VARIANT."""
    architecture, _, variant = platform.partition("/")
    return {"architecture": architecture, "os": "linux",
            **({"variant": variant} if variant else {})}


def image(tarball: Path, platform: str, labels: Dict[str, str], created: str,
          epoch: int) -> Tuple[List[Blob], Dict[str, object]]:
    """An architecture's image: its blobs (layer, config, manifest) and the
    index's descriptor of its manifest."""
    plain = layer(tarball, epoch)
    packed = Blob(gzip.compress(plain, compresslevel=9, mtime=epoch), LAYER)
    where = oci_platform(platform)
    config = Blob(document({
        **where, "created": created,
        "config": {"Entrypoint": [ENTRYPOINT], "User": USER, "Labels": labels},
        "rootfs": {"type": "layers",
                   "diff_ids": ["sha256:" + hashlib.sha256(plain).hexdigest()]},
        "history": [{"created": created, "created_by": "python3 -m ship oci"}]}), CONFIG)
    manifest = Blob(document({"schemaVersion": 2, "mediaType": MANIFEST,
                              "config": config.descriptor(),
                              "layers": [packed.descriptor()]}), MANIFEST)
    return [packed, config, manifest], manifest.descriptor(platform=where)


def archive(images: List[Tuple[Path, str]], labels: Dict[str, str], tag: str,
            epoch: int) -> Tuple[bytes, List[str]]:
    """The OCI layout's tar of the images (tarball, platform), and the
    digests of its index and of each image's manifest: what a registry
    serves them by, and signatures sign."""
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    labels = {**labels, "org.opencontainers.image.created": created}
    blobs, manifests = [], []
    for tarball, platform in images:
        made, descriptor = image(tarball, platform, labels, created, epoch)
        blobs += made
        manifests.append(descriptor)
    index = Blob(document({"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests,
                           "annotations": labels}), INDEX)
    top = document({"schemaVersion": 2, "mediaType": INDEX, "manifests": [index.descriptor(
        annotations={"org.opencontainers.image.ref.name": tag})]})
    unique = {blob.digest: blob for blob in [*blobs, index]}
    members = [(f"blobs/sha256/{digest.removeprefix('sha256:')}", unique[digest].data, 0o644)
               for digest in sorted(unique)]
    members += [("index.json", top, 0o644),
                ("oci-layout", document({"imageLayoutVersion": "1.0.0"}), 0o644)]
    return tar(members, epoch), [index.digest, *(str(m["digest"]) for m in manifests)]


def digest(path: Path) -> str:
    """The digest of the image index in the layout's tar at path, which a
    registry serves it by."""
    with tarfile.open(path) as layout:
        member = layout.extractfile("index.json")
        if member is None:
            die(f"oci: {path.name} holds no index.json")
        return str(json.loads(member.read())["manifests"][0]["digest"])


def signed(reference: str, index: str) -> bytes:
    """What the image's signature signs, in the format that podman's
    signedBy policy checks: the image's name and the digest of its index."""
    return document({"critical": {"identity": {"docker-reference": reference},
                                  "image": {"docker-manifest-digest": index},
                                  "type": "atomic container signature"},
                     "optional": {"creator": "friday13's release"}})


def action(path: Path, name: str) -> None:
    """The release's step that writes the image name, of every static
    tarball, and what its signature signs, by the plan at path."""
    release, stage, project = plan.read(path), plan.stage(path), tables.load()
    facts = release.facts
    tarballs = release.of(targets.TARBALL)
    deb = targets.metadata_of(release, stage)
    source = project.downloads.one("source", facts.version)
    labels = {"org.opencontainers.image.title": "friday13",
              "org.opencontainers.image.description": deb.synopsis,
              "org.opencontainers.image.version": facts.version,
              "org.opencontainers.image.revision": facts.commit,
              "org.opencontainers.image.source": f"{facts.base}/{source}",
              "org.opencontainers.image.url": deb.homepage,
              "org.opencontainers.image.licenses": metadata.licence(
                  *(plan.libraries(path, tarball) for tarball in tarballs))}
    images = [(stage / tarball.name, project.architecture(tarball.arch).oci)
              for tarball in tarballs]
    # The name that podman gives the image it loads from the file, as
    # localhost/NAME:VERSION.
    tag = f"{labels['org.opencontainers.image.title']}:{facts.version}"
    data, digests = archive(images, labels, tag, facts.epoch)
    (stage / name).write_bytes(data)
    payloads = path.parent / PurePath(SIGNED).name
    payloads.mkdir()
    for digest_of in digests:
        (payloads / f"{digest_of.removeprefix('sha256:')}.json").write_bytes(
            signed(f"{facts.registry}:{facts.version}", digest_of))


def signatures_action(path: Path, name: str) -> None:
    """The release's step, on the builder, that signs what the image's step
    wrote with the release's key: a tar of a lookaside store as podman reads
    one (containers-registries.d(5)), PATH@sha256=HEX/signature-1 for the
    image's index and each of its manifests, PATH being the image's path in
    its registry."""
    release = plan.read(path)
    facts = release.facts
    where = facts.registry.partition("/")[2]
    members = []
    with tempfile.TemporaryDirectory(prefix="friday13-oci.") as scratch:
        for payload in sorted((path.parent / PurePath(SIGNED).name).glob("*.json")):
            made = Path(scratch) / payload.name
            run.run(plan.gpg(facts, "--sign", "--output", str(made), str(payload)), what="oci")
            members.append((f"{where}@sha256={payload.stem}/signature-1", made.read_bytes(),
                            0o644))
    if not members:
        die("oci: the image's step wrote nothing to sign")
    (plan.stage(path) / name).write_bytes(tar(members, facts.epoch))


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The container image of every static program, which also writes what
    its signatures sign; with a key, those signatures, made on the builder,
    which podman looks up beside the registry."""
    name = tables.downloads.one("oci", facts.version)
    linux = tuple(f"linux-{arch.name}" for arch in tables.architectures)
    made = [plan.action_step("oci", main, action,
                             (Artifact(name, IMAGE, program="friday13_static", holds=linux),),
                             name, reads=(targets.TARBALL,))]
    if facts.key:
        signatures = tables.downloads.one("oci-signatures", facts.version)
        made.append(plan.action_step("oci-signatures", "", signatures_action,
                                     (plan.unlisted(signatures, SIGNATURES),), signatures,
                                     reads=(name,)))
    return made


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """podman's and docker's commands, the digest of the image's index, and
    with a key its signatures' policy."""
    [image] = release.of(IMAGE)
    return [Section("containers", "Run with podman or docker", "oci.html",
                    (("image", "The container image", "what",
                      (("every architecture", image.name),)),),
                    (("image", image.name), ("registry", release.facts.registry),
                     ("digest", digest(directory / image.name) if directory else ""),
                     ("signatures", "".join(a.name for a in release.of(SIGNATURES)))))]


def notices(path: Path) -> str:
    """The NOTICES.txt of each platform's image in the layout's tar, one
    after another, from each image's one layer."""
    with tarfile.open(path) as layout:
        blobs = {m.name: layout.extractfile(m).read()  # type: ignore[union-attr]
                 for m in layout.getmembers() if m.isfile()}

    def blob(digest_of: str) -> bytes:
        return blobs[f"blobs/sha256/{digest_of.removeprefix('sha256:')}"]

    [top] = json.loads(blobs["index.json"])["manifests"]
    texts = []
    for entry in json.loads(blob(top["digest"]))["manifests"]:
        [packed] = json.loads(blob(entry["digest"]))["layers"]
        with tarfile.open(fileobj=io.BytesIO(blob(packed["digest"]))) as files:
            member = files.extractfile(dict((source, target) for source, target, _
                                            in FILES)["NOTICES.txt"])
            if member is None:
                die(f"oci: an image of {path.name} holds no NOTICES.txt")
            texts.append(member.read().decode())
    return "".join(texts)


FORMAT = Format(steps, page, {IMAGE: notices})

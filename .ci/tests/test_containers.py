"""The container image as its users get it: the release's image copied
with skopeo, with its signatures, into Debian's distribution registry on
127.0.0.1, whose lookaside store a server beside it serves; then Debian's
podman, as root and as an ordinary user (rootless), pulls and runs it on
every platform (the foreign ones through qemu-user-static in binfmt_misc)
under a policy that requires the release's key, and refuses the image
signed by another key, an unsigned copy and a copy with a byte changed.
Each podman runs in a mount namespace of its own, where its settings are
/etc/containers and its storage is this module's: nothing of it outlives
the check. No dockerd runs on CI's machines, so docker's client is not
tried."""

import gzip
import hashlib
import io
import json
import os
import shlex
import shutil
import subprocess
import tarfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional

import pytest

from accounts import User
from clean_systems import binfmt
from processes import counted, fails, run
from project import Project
from servers import Servers
from ship.formats import oci
from ship import settings as ship_settings
from ship.release import carry
from ship.tests import printed
from ship.tables import Architecture
from ship.tests.reader import Page

# crun refuses the machine's hybrid cgroups (v1, and v2 at unified) even
# with cgroups turned off: in the check's namespace, unified goes.
ENTER = """set -e
mount --bind "$1" /etc/containers
if mountpoint -q /sys/fs/cgroup/unified; then umount /sys/fs/cgroup/unified; fi
shift
exec "$@"
"""
# Where root's skopeo and podman keep what they learnt of blobs, whatever
# their storage.
BLOB_CACHE = Path("/var/lib/containers")
# The copies in the registry that the policy holds to the release's key.
COPIES = ("friday13", "other/friday13", "unsigned/friday13")


@dataclass(frozen=True)
class Place:
    """The registry, its lookaside store, the settings and storage of the
    checks' podman, and the image's name there and in the release."""
    work: Path
    registry: str                      # 127.0.0.1:PORT
    signed: str                        # the name the signatures carry, with the tag
    image: Path
    version: str

    def name(self, copy: str = "friday13") -> str:
        return f"{self.registry}/{copy}:{self.version}"

    def podman(self, *arguments: str, user: Optional[User] = None,
               storage: str = "storage") -> List[str]:
        """podman in a namespace of its own, as root or as user."""
        # An ordinary user's in its home: it reaches nothing of this run's.
        mine = user.home / "containers" if user else self.work / "root"
        graph = mine / storage
        variables = [f"CONTAINERS_STORAGE_CONF={self.storage_conf(graph)}",
                     f"TMPDIR={mine / 'tmp'}"]
        # podman 4.3 reads no variant of an image's config (OCI's image
        # format has one since 1.1), and warns that arm/v5's and arm/v7's
        # are none.
        command = ["env", *variables, "podman", "--log-level=error", *arguments]
        if user:
            # In its home: the run's source, where a root's command starts,
            # may be closed to it.
            command = user.command(user.home, command, XDG_RUNTIME_DIR=str(mine / "run"))
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", ENTER, "enter",
                str(self.work / "etc"), *command]

    def storage_conf(self, graph: Path) -> Path:
        path = graph.with_suffix(".conf")
        if not path.exists():
            path.write_text(f'[storage]\ndriver = "vfs"\ngraphroot = "{graph}"\n'
                            f'runroot = "{graph}.run"\n')
        return path


def policy(place: Place, key: Path) -> Dict[str, Any]:
    """The release's key required of every copy in the registry, each of
    which the signatures name by the image's published name; the release's
    tar taken as it is (it can hold no signature)."""
    published = place.signed.rpartition(":")[0]
    return {"default": [{"type": "reject"}], "transports": {
        "docker": {f"{place.registry}/{copy}": [{
            "type": "signedBy", "keyType": "GPGKeys", "keyPath": str(key),
            "signedIdentity": {"type": "remapIdentity", "prefix": f"{place.registry}/{copy}",
                               "signedPrefix": published}}] for copy in COPIES},
        "oci-archive": {"": [{"type": "insecureAcceptAnything"}]}}}


def settings(place: Place, key: Path, lookaside: int) -> None:
    """/etc/containers of the checks' podman."""
    etc = place.work / "etc"
    (etc / "registries.d").mkdir()
    (etc / "policy.json").write_text(json.dumps(policy(place, key)))
    (etc / "registries.d/friday13.yaml").write_text(
        f"docker:\n  {place.registry}:\n    lookaside: http://127.0.0.1:{lookaside}/sigstore\n")
    (etc / "registries.conf").write_text(
        f'[[registry]]\nlocation = "{place.registry}"\ninsecure = true\n')
    # The machine's limits are the most that a container may have here.
    (etc / "containers.conf").write_text(
        '[containers]\ncgroups = "disabled"\nnetns = "none"\n'
        'default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\n'
        '[engine]\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n')


def sign(place: Place, copy: str, digests: List[str], gnupg: Path) -> None:
    """Signatures of copy in the lookaside store, by the key of gnupg."""
    for digest in digests:
        payload = place.work / "payload.json"
        payload.write_bytes(oci.signed(place.signed, digest))
        out = place.work / "lookaside/sigstore" / f"{copy}@{digest.replace(':', '=')}"
        out.mkdir(parents=True)
        run(["gpg", "--homedir", str(gnupg), "--batch", "--yes", "--sign", "--output",
             str(out / "signature-1"), str(payload)])


def layout(image: Path) -> Dict[str, bytes]:
    """The files of the image's layout, by name."""
    with tarfile.open(image) as archive:
        return {member.name: archive.extractfile(member).read()  # type: ignore[union-attr]
                for member in archive.getmembers() if member.isfile()}


def blob_name(digest: str) -> str:
    return f"blobs/sha256/{digest.removeprefix('sha256:')}"


def index_of(files: Dict[str, bytes], image: Path) -> Dict[str, Any]:
    loaded: Dict[str, Any] = json.loads(files[blob_name(oci.digest(image))])
    return loaded


def manifests(files: Dict[str, bytes], image: Path) -> List[Dict[str, Any]]:
    """The manifest of each platform's image, in the index's order."""
    return [json.loads(files[blob_name(entry["digest"])])
            for entry in index_of(files, image)["manifests"]]


def digests_of(image: Path) -> List[str]:
    """The digests of the image's index and of each of its manifests."""
    index = index_of(layout(image), image)
    return [oci.digest(image), *(entry["digest"] for entry in index["manifests"])]


@pytest.fixture(scope="module")
def place(release: Path, project: Project, servers: Servers, work: Path) -> Iterator[Place]:
    """The registry with the release's image, signed, and its copies; root's
    blob cache goes with them if they made it."""
    existed = BLOB_CACHE.exists()
    try:
        yield from registered(release, project, servers, work)
    finally:
        if not existed:
            shutil.rmtree(BLOB_CACHE, ignore_errors=True)


def registered(release: Path, project: Project, servers: Servers, work: Path
               ) -> Iterator[Place]:
    here = work / "containers"
    port = servers.registry(here / "registry")
    image = release / project.one("oci")
    # Where the release's image is published, as a release made without
    # settings names it.
    published = ship_settings.value({}, carry.REGISTRY)
    made = Place(here, f"127.0.0.1:{port}", f"{published}:{project.version}", image,
                 project.version)
    (here / "lookaside/sigstore").mkdir(parents=True)
    with tarfile.open(release / project.one("oci-signatures")) as signatures:
        signatures.extractall(here / "lookaside/sigstore")
    # Where podman finds it, in the settings that the namespace mounts.
    (here / "etc").mkdir()
    (here / "etc/friday13.gpg").write_bytes((release / project.files("apt")[0]).read_bytes())
    key = Path("/etc/containers/friday13.gpg")
    other = here / "other-gnupg"
    other.mkdir(mode=0o700)
    run(["gpg", "--homedir", str(other), "--batch", "--quiet", "--passphrase", "",
         "--quick-gen-key", "another <another@friday13.invalid>", "ed25519", "sign", "never"])
    settings(made, key, servers.http(here / "lookaside"))
    for copy in COPIES:
        run(["skopeo", "copy", "--quiet", "--all", "--dest-tls-verify=false",
             f"oci-archive:{image}", f"docker://{made.name(copy)}"])
    # The release's signatures name the image by its published name alone.
    assert {path.name.partition("@")[0] for path in (here / "lookaside/sigstore").iterdir()} \
        == {published.partition("/")[2]}
    if published.partition("/")[2] != "friday13":
        pytest.fail("the release's image is not published as .../friday13", pytrace=False)
    sign(made, "other/friday13", digests_of(image), other)
    for directory in ("tmp", "run"):
        (here / "root" / directory).mkdir(parents=True, mode=0o700)
    yield made


def test_the_registry_serves_the_release_s_index(place: Place, project: Project) -> None:
    """By the digest that the download page shows, every platform in it."""
    raw = run(["skopeo", "inspect", "--raw", "--tls-verify=false",
               f"docker://{place.name()}"]).encode()
    assert "sha256:" + hashlib.sha256(raw).hexdigest() == oci.digest(place.image)
    assert [m["platform"] for m in json.loads(raw)["manifests"]] == [
        oci.oci_platform(arch.oci) for arch in project.tables.architectures]


def test_every_platform_pulls_checked_and_prints_the_report(
        place: Place, project: Project, expected_report: str) -> None:
    """Each platform's own image, its config's digest podman's image id:
    side by side, each in a storage of its own, since each mostly waits for
    qemu or the registry."""
    found = manifests(layout(place.image), place.image)
    with binfmt(project), ThreadPoolExecutor(len(found)) as pool:
        for done in [pool.submit(counted("", platform_runs), place, arch, manifest,
                                 expected_report)
                     for arch, manifest in zip(project.tables.architectures, found)]:
            done.result()


def platform_runs(place: Place, arch: Architecture, manifest: Dict[str, Any],
                  expected_report: str) -> None:
    storage = f"platform-{arch.name}"
    said = run(place.podman("run", "--rm", "--quiet", "--platform", f"linux/{arch.oci}",
                            place.name(), storage=storage))
    assert said == expected_report, arch.name
    shown = json.loads(run(place.podman("image", "inspect", place.name(), storage=storage)))[0]
    assert f"sha256:{shown['Id']}" == manifest["config"]["digest"], arch.name


def test_an_ordinary_user_runs_it_rootless_as_the_readme_says(
        place: Place, expected_report: str, users: Callable[[str, bool], User]) -> None:
    """The README's line, REGISTRY the run's own registry."""
    user = users(f"friday13-ci-podman-{os.getpid()}", True)
    for directory in ("tmp", "run"):
        (user.home / "containers" / directory).mkdir(parents=True, mode=0o700)
    run(["chown", "-R", f"{user.name}:", str(user.home / "containers")])
    [line] = printed.block("Run with podman or docker", "podman run --rm --network=none REGISTRY")
    command = shlex.split(line.replace("REGISTRY", place.registry))
    assert command[-1] == place.name(), command
    ran = subprocess.run(place.podman(*command[1:], user=user), capture_output=True, text=True,
                         check=False, timeout=600)
    assert (ran.returncode, ran.stdout) == (0, expected_report), ran.stderr


def test_the_page_s_commands_run_the_published_image_by_its_tag_and_digest(
        place: Place, release: Path, expected_report: str) -> None:
    """As printed, the image's published name that of the run's registry."""
    page = Page((release / "index.html").read_text())
    published = place.signed.rpartition(":")[0]
    for line in (page.pre["podman-run"], page.pre["podman-digest"]):
        command = shlex.split(line.replace(published, f"{place.registry}/friday13"))
        assert command[:4] == ["podman", "run", "--rm", "--network=none"], line
        ran = subprocess.run(place.podman(*command[1:]), capture_output=True, text=True,
                             check=False, timeout=600)
        assert (ran.returncode, ran.stdout) == (0, expected_report), (line, ran.stderr)


def test_the_page_s_command_runs_the_downloaded_file_as_friday13(
        place: Place, release: Path, expected_report: str) -> None:
    """The page's podman command, in the release's directory, leaves the
    image named as the release's, not by its version alone."""
    command = shlex.split(Page((release / "index.html").read_text()).pre["podman-file"])
    assert command[:4] == ["podman", "run", "--rm", "--network=none"]
    ran = subprocess.run(place.podman(*command[1:], storage="file"), cwd=release,
                         capture_output=True, text=True, check=False, timeout=600)
    assert (ran.returncode, ran.stdout) == (0, expected_report), ran.stderr
    names = [name for image in json.loads(run(place.podman("images", "--format", "json",
                                                           storage="file")))
             for name in image.get("Names") or []]
    assert names == [f"localhost/friday13:{place.version}"]


@pytest.mark.parametrize("copy, reason", [
    ("other/friday13", "Invalid GPG signature"),
    ("unsigned/friday13", "A signature was required, but no signature exists"),
])
def test_podman_refuses_what_the_release_s_key_did_not_sign(
        place: Place, copy: str, reason: str) -> None:
    said = fails(place.podman("pull", "--quiet", place.name(copy), storage="refused"))
    assert reason in said


def test_podman_refuses_a_layer_with_a_byte_changed(place: Place) -> None:
    """Into storage that has none of its layers, which podman would take as
    they are."""
    files = layout(place.image)
    layer = manifests(files, place.image)[0]["layers"][0]["digest"]
    changed = place.work / "changed.tar"
    with tarfile.open(place.image) as source, tarfile.open(changed, "w") as out:
        for member in source.getmembers():
            data = files.get(member.name, b"")
            if member.name == blob_name(layer):
                data = data[:-8] + bytes([data[-8] ^ 1]) + data[-7:]
            out.addfile(member, io.BytesIO(data) if member.isfile() else None)
    said = fails(place.podman("pull", f"oci-archive:{changed}", storage="changed"))
    assert "blob" in said and ("Digest did not match" in said or "corrupt" in said
                               or "checksum" in said), said


def test_what_the_image_says_of_itself(place: Place, project: Project) -> None:
    """Its labels, its user and entrypoint, as podman shows them; each layer
    no larger than its program, licence and notices and their tar's
    headers."""
    run(place.podman("pull", "--quiet", place.name()))
    config = json.loads(run(place.podman("image", "inspect", place.name())))[0]["Config"]
    run(place.podman("rmi", place.name()))
    assert config["Entrypoint"] == ["/usr/bin/friday13"]
    assert config["User"] == "65534:65534"
    assert not config.get("Env") and not config.get("ExposedPorts") \
        and not config.get("Volumes")
    labels = config["Labels"]
    assert labels["org.opencontainers.image.version"] == project.version
    assert labels["org.opencontainers.image.title"] == "friday13"
    assert labels["org.opencontainers.image.licenses"].startswith("MIT AND ")
    assert len(labels["org.opencontainers.image.revision"]) == 40
    files = layout(place.image)
    for arch, manifest in zip(project.tables.architectures, manifests(files, place.image)):
        [layer] = manifest["layers"]
        plain = gzip.decompress(files[blob_name(layer["digest"])])
        with tarfile.open(place.image.parent / project.tarball(arch.name)) as tarball:
            needed = sum(member.size for member in tarball.getmembers()
                         if member.name.endswith(("/bin/friday13", "/LICENSE", "/NOTICES.txt")))
        # Eight headers, three files' padding, the two blocks that end the
        # tar and its padding to whole records of 10 KiB.
        assert len(plain) <= needed + 8 * 512 + 3 * 512 + 2 * 512 + 10240, arch.name

import hashlib
import importlib.util
import lzma
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

from ship.environments import inputs
from ship.environments.archive import Archive
from ship.log import Fault
from ship.environments.root import Package
from ship.tests.refusing import refusing

pytestmark = [
    pytest.mark.skipif(shutil.which("gpg") is None or shutil.which("gpgv") is None,
                       reason="gpg and gpgv make and check the archive's signature"),
    pytest.mark.skipif(importlib.util.find_spec("apt_pkg") is None,
                       reason="python3-apt reads the indices"),
]

DEB = b"the package gzip 1.12-1"
WANTED = [Package("amd64", "gzip:amd64", "1.12-1"), Package("amd64", "tzdata:all", "2026a-1")]
TARGETS = [inputs.Target(distribution, "main/binary-amd64/Packages", ("xz", "uncompressed"),
                         True) for distribution in ("x", "x-updates", "x-security")]


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


@dataclass
class Fixture:
    """An archive of file: addresses with its security archive, signed by
    one key, and the keyring of that key."""
    directory: Path
    gnupg: Path
    keyring: Path

    @property
    def archive(self) -> Archive:
        return Archive((self.directory / "debian").as_uri(),
                       (self.directory / "debian-security").as_uri())

    def sign(self, text: str, key: str = "debian") -> bytes:
        return subprocess.run(["gpg", "--homedir", str(self.gnupg), "--batch", "--yes",
                               "--local-user", key, "--clearsign"], input=text.encode(),
                              stdout=subprocess.PIPE, check=True).stdout

    def publish(self, archive: str, distribution: str, packages: Dict[str, bytes],
                key: str = "debian") -> None:
        """A suite whose amd64 index lists the packages (pool file: bytes)."""
        index = "".join(
            f"Package: {name.split('_')[0]}\nVersion: {name.split('_')[1]}\n"
            f"Architecture: {name.split('_')[2].removesuffix('.deb')}\n"
            f"Filename: pool/main/{name[0]}/{name.split('_')[0]}/{name}\n"
            f"Size: {len(data)}\nSHA256: {sha256(data)}\n\n" for name, data in packages.items())
        for name, data in packages.items():
            pool = self.directory / archive / f"pool/main/{name[0]}/{name.split('_')[0]}/{name}"
            pool.parent.mkdir(parents=True, exist_ok=True)
            pool.write_bytes(data)
        dists = self.directory / archive / "dists" / distribution
        (dists / "main/binary-amd64").mkdir(parents=True)
        compressed = lzma.compress(index.encode())
        (dists / "main/binary-amd64/Packages.xz").write_bytes(compressed)
        release = (f"Codename: {distribution}\nAcquire-By-Hash: yes\nSHA256:\n"
                   f" {sha256(index.encode())} {len(index)} main/binary-amd64/Packages\n"
                   f" {sha256(compressed)} {len(compressed)} main/binary-amd64/Packages.xz\n")
        (dists / "InRelease").write_bytes(self.sign(release, key))


@pytest.fixture(scope="module")
def keys(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    gnupg = tmp_path_factory.mktemp("gnupg")
    gnupg.chmod(0o700)
    for name in ("debian", "other"):
        subprocess.run(["gpg", "--homedir", str(gnupg), "--batch", "--quiet", "--passphrase", "",
                        "--quick-gen-key", name, "ed25519", "sign", "never"], check=True)
    yield gnupg
    subprocess.run(["gpgconf", "--homedir", str(gnupg), "--kill", "all"], check=False)


@pytest.fixture
def fixture(tmp_path: Path, keys: Path) -> Fixture:
    keyring = tmp_path / "debian-archive-keyring.gpg"
    keyring.write_bytes(subprocess.run(["gpg", "--homedir", str(keys), "--export", "debian"],
                                       stdout=subprocess.PIPE, check=True).stdout)
    made = Fixture(tmp_path / "archive", keys, keyring)
    made.publish("debian", "x", {"gzip_1.11-1_amd64.deb": b"an older gzip",
                                 "tzdata_2026a-1_all.deb": b"tzdata"})
    made.publish("debian", "x-updates", {})
    made.publish("debian-security", "x-security", {"gzip_1.12-1_amd64.deb": DEB})
    return made


def keep(fixture: Fixture, out: Path, cache: List[Path],
         wanted: List[Package] = WANTED) -> tuple[int, int, int]:
    return inputs.keep(fixture.archive, "x", "Debian X", fixture.keyring, wanted, TARGETS, cache,
                       out)


def test_every_package_is_kept_beside_the_signed_indices_that_list_it(
        fixture: Fixture, tmp_path: Path) -> None:
    cache = tmp_path / "cache"
    cache.mkdir()
    (cache / "tzdata_2026a-1_all.deb").write_bytes(b"tzdata")
    (cache / "gzip_1.12-1_amd64.deb").write_bytes(b"a changed gzip")
    out = tmp_path / "kept"
    packages, files, size = keep(fixture, out, [tmp_path / "none", cache])
    security = out / "debian-security"
    assert (security / "pool/main/g/gzip/gzip_1.12-1_amd64.deb").read_bytes() == DEB
    tzdata = out / "debian/pool/main/t/tzdata/tzdata_2026a-1_all.deb"
    assert tzdata.stat().st_ino == (cache / "tzdata_2026a-1_all.deb").stat().st_ino
    assert not (out / "debian/pool/main/g").exists()
    for archive, distribution in (("debian", "x"), ("debian", "x-updates"),
                                  ("debian-security", "x-security")):
        dists = fixture.directory / archive / "dists" / distribution
        kept = out / archive / "dists" / distribution
        assert (kept / "InRelease").read_bytes() == (dists / "InRelease").read_bytes()
        index = (dists / "main/binary-amd64/Packages.xz").read_bytes()
        assert (kept / "main/binary-amd64/Packages.xz").read_bytes() == index
        assert (kept / f"main/binary-amd64/by-hash/SHA256/{sha256(index)}").read_bytes() == index
    assert (packages, files) == (2, 6)
    assert size == sum(path.stat().st_size for path in out.rglob("*")
                       if path.is_file() and "by-hash" not in path.parts)


@pytest.mark.parametrize("change, named", [
    ("a byte of a package", "debian-security/pool/main/g/gzip/gzip_1.12-1_amd64.deb is not the "
                            "file that the archive's index lists"),
    ("a byte of an index", "debian/dists/x/main/binary-amd64/Packages.xz is not the file that its "
                           "InRelease"),
    ("another key's signature", "debian/dists/x-updates/InRelease is not signed by a key of"),
    ("a version no index lists", "no longer list these packages of the environment of Debian X: "
                                 "gzip:amd64 1.13-1"),
])
def test_a_link_of_debian_s_chain_that_fails_is_named(fixture: Fixture, tmp_path: Path,
                                                      change: str, named: str) -> None:
    wanted = WANTED
    if change == "a byte of a package":
        (fixture.directory / "debian-security/pool/main/g/gzip/gzip_1.12-1_amd64.deb"
         ).write_bytes(DEB.upper())
    elif change == "a byte of an index":
        index = fixture.directory / "debian/dists/x/main/binary-amd64/Packages.xz"
        data = bytearray(index.read_bytes())
        data[-20] ^= 1
        index.write_bytes(bytes(data))
    elif change == "another key's signature":
        shutil.rmtree(fixture.directory / "debian/dists/x-updates")
        fixture.publish("debian", "x-updates", {}, key="other")
    else:
        wanted = [Package("amd64", "gzip:amd64", "1.13-1")]
    with pytest.raises(Fault) as fault:
        keep(fixture, tmp_path / "kept", [], wanted)
    assert named in str(fault.value)


@pytest.mark.parametrize("code, waits", [(None, [1, 2, 4]), (503, [1, 2, 4]), (404, [])])
def test_a_download_that_the_network_fails_is_tried_again(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, code: Optional[int],
        waits: List[int]) -> None:
    """As apt does: a download is tried again when the network or the server
    failed (no server; 503), and not when the server refused it (404)."""
    slept: List[float] = []
    monkeypatch.setattr(time, "sleep", slept.append)
    with refusing(code) as server:
        url = f"{server}/x"
        with pytest.raises(Fault, match=f"{url} could not be downloaded"):
            inputs.fetch(url, tmp_path / "x")
    assert slept == waits

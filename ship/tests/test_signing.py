import hashlib
import os
import shutil
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

from ship import apt, signing, sums
from ship.log import Fault


def test_the_repository_s_sources_as_deb822() -> None:
    assert apt.repository("https://example.org/friday13/apt",
                          "friday13-archive-keyring.gpg").render() == (
        "Types: deb\nURIs: https://example.org/friday13/apt\nSuites: stable\n"
        "Components: main\nSigned-By: /usr/share/keyrings/friday13-archive-keyring.gpg\n")


def test_sums_as_sha256sum_checks_them(tmp_path: Path) -> None:
    (tmp_path / "apt/pool").mkdir(parents=True)
    (tmp_path / "apt/pool/a.deb").write_bytes(b"deb")
    (tmp_path / "index.html").write_bytes(b"page")
    sums.write(tmp_path, ["apt/pool/a.deb", "index.html"])
    assert (tmp_path / "SHA256SUMS").read_text() == (
        f"{hashlib.sha256(b'deb').hexdigest()}  apt/pool/a.deb\n"
        f"{hashlib.sha256(b'page').hexdigest()}  index.html\n")
    if shutil.which("sha256sum"):
        subprocess.run(["sha256sum", "--strict", "--quiet", "-c", "SHA256SUMS"], cwd=tmp_path,
                       check=True)


@pytest.fixture
def key(tmp_path: Path) -> Iterator[str]:
    """A key without a passphrase in a keyring of its own, whose agent goes
    with the test."""
    if shutil.which("gpg") is None or shutil.which("gpgv") is None:
        pytest.skip("gpg or gpgv is missing")
    home = tmp_path / "gnupg"
    home.mkdir(mode=0o700)
    old = os.environ.get("GNUPGHOME")
    os.environ["GNUPGHOME"] = str(home)
    subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
                    "friday13 test <test@friday13.invalid>", "ed25519", "sign", "never"],
                   check=True, stderr=subprocess.DEVNULL)
    try:
        yield "friday13 test"
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], check=False)
        if old is None:
            del os.environ["GNUPGHOME"]
        else:
            os.environ["GNUPGHOME"] = old


def gpgv(keyring: Path, *files: Path) -> bool:
    return subprocess.run(["gpgv", "--keyring", str(keyring), *map(str, files)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          check=False).returncode == 0


def test_signatures_that_the_exported_key_verifies(tmp_path: Path, key: str) -> None:
    signing.check(key)
    assert len(signing.fingerprint(key)) == 40
    keyring = tmp_path / "keyring.gpg"
    signing.export(key, keyring)
    checksums = tmp_path / "SHA256SUMS"
    checksums.write_text("0  a\n")
    signing.sign(key, checksums)
    assert gpgv(keyring, tmp_path / "SHA256SUMS.asc", checksums)
    checksums.write_text("1  a\n")
    assert not gpgv(keyring, tmp_path / "SHA256SUMS.asc", checksums)
    suite = tmp_path / "dists/stable"
    suite.mkdir(parents=True)
    (suite / "Release").write_text("Origin: friday13\n")
    signing.sign_repository(key, suite)
    assert gpgv(keyring, suite / "InRelease")
    assert gpgv(keyring, suite / "Release.gpg", suite / "Release")


def test_a_key_that_gpg_lacks(key: str) -> None:
    with pytest.raises(Fault, match="gpg has no secret key of that name"):
        signing.check("nobody@friday13.invalid")

import dataclasses
import hashlib
import os
import shutil
import subprocess
import tarfile
from pathlib import Path
from typing import Iterator

import pytest

from ship import config, plan, release, signing, sums, tables
from ship.formats import apt, oci, pacman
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


def test_the_plan_s_signatures_verify_with_its_exported_key(tmp_path: Path, key: str) -> None:
    """The steps that sign on the builder, as the release runs them."""
    signing.check(key)
    fingerprint = signing.fingerprint(key)
    assert len(fingerprint) == 40
    made = plan.make(tables.load(), plan.Facts(
        "1.0.0", "c0ffee", 1, "amd64", "https://example.org/apt", "https://example.org", key,
        fingerprint, (), registry="example.org/friday13"))
    stage = tmp_path / plan.STAGED
    signed = {"SHA256SUMS": "SHA256SUMS.asc", "apt/dists/stable/Release": "Release.gpg",
              "rpm/repodata/repomd.xml": "repomd.xml.asc"}
    for name in signed:
        (stage / name).parent.mkdir(parents=True)
        (stage / name).write_text(f"{name}\n")
    (tmp_path / plan.PLAN).write_text(made.render())
    (tmp_path / oci.SIGNED).mkdir(parents=True)
    (tmp_path / oci.SIGNED / f"{'ab' * 32}.json").write_text("the image\n")
    settings = dataclasses.replace(config.load({}, uid=os.getuid()), source=tmp_path)
    for step in made.steps:
        if step.command[0] == "gpg":
            release.carry(step, made, release.Run(settings, {}, tmp_path, 1, None))
    keyring = stage / tables.load().downloads.files("apt", "1.0.0")[0]
    for name, signature in signed.items():
        assert gpgv(keyring, (stage / name).parent / signature, stage / name)
        (stage / name).write_text("changed\n")
        assert not gpgv(keyring, (stage / name).parent / signature, stage / name)
    assert gpgv(keyring, stage / "apt/dists/stable/InRelease")
    # Every pacman repository's files, signed by the step on the builder.
    sigs = [written.name for written in made.step("pacman-signatures").writes]
    for sig in sigs:
        (stage / sig).parent.mkdir(parents=True, exist_ok=True)
        (stage / sig.removesuffix(".sig")).write_text(f"{sig}\n")
    pacman.signatures_step(tmp_path / plan.PLAN, "")
    assert len(sigs) == 3 * len(tables.load().ported())
    for sig in sigs:
        assert gpgv(keyring, stage / sig, stage / sig.removesuffix(".sig"))
    oci.signatures_step(tmp_path / plan.PLAN, "friday13-1.0.0-oci-signatures.tar")
    signature = f"friday13@sha256={'ab' * 32}/signature-1"
    with tarfile.open(stage / "friday13-1.0.0-oci-signatures.tar") as lookaside:
        assert lookaside.getnames() == [signature.partition("/")[0], signature]
        lookaside.extractall(tmp_path / "lookaside")
    assert gpgv(keyring, tmp_path / "lookaside" / signature)
    armored = (stage / "rpm/RPM-GPG-KEY-friday13").read_bytes()
    assert subprocess.run(["gpg", "--batch", "--dearmor"], input=armored, stdout=subprocess.PIPE,
                          check=True).stdout == keyring.read_bytes()


def test_a_key_that_gpg_lacks(key: str) -> None:
    with pytest.raises(Fault, match="gpg has no secret key of that name"):
        signing.check("nobody@friday13.invalid")

import dataclasses
import hashlib
import os
import shutil
import subprocess
import tarfile
import time
from pathlib import Path
from dataclasses import dataclass
from typing import Iterator

import pytest

from ship import config, tables
from ship.release import assembly, carry, signing
from ship.words import plan, sums
from ship.formats import apt, dsc, oci, pacman
from ship.log import Fault
from ship.words.plan import Plan


def test_the_repository_s_sources_as_deb822() -> None:
    assert apt.repository("https://example.org/friday13/apt",
                          "friday13-archive-keyring.gpg").render() == (
        "Types: deb deb-src\nURIs: https://example.org/friday13/apt\nSuites: stable\n"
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


# The files of a signed release that its gpg steps sign, and where the
# signature of each is.
# The start of an unsigned .dsc, as dpkg-source writes it.
DSC = "Format: 3.0 (quilt)\nSource: friday13\nVersion: 1.0.0-1\n"
SIGNED = {"SHA256SUMS": "SHA256SUMS.asc", "apt/dists/stable/Release": "Release.gpg",
          "rpm/repodata/repomd.xml": "repomd.xml.asc"}


@dataclass(frozen=True)
class Signed:
    made: Plan
    path: Path        # the plan's
    stage: Path
    keyring: Path


@pytest.fixture
def signed(tmp_path: Path, key: str) -> Signed:
    """A signed release's plan in tmp_path as the source, the files that its
    gpg steps sign, and those steps carried out as the release runs them."""
    signing.check(key)
    fingerprint = signing.fingerprint(key)
    assert len(fingerprint) == 40
    made = assembly.make(tables.load(), plan.Facts(
        "1.0.0", "c0ffee", 1, "amd64", "https://friday13.example.org", "https://example.org", key,
        fingerprint, (), registry="example.org/friday13", signed=signing.made(key)))
    stage = tmp_path / plan.STAGE
    for name in SIGNED:
        (stage / name).parent.mkdir(parents=True)
        (stage / name).write_text(f"{name}\n")
    [unsigned] = made.of(dsc.DSC)
    (tmp_path / dsc.WORK).mkdir(parents=True)
    (tmp_path / dsc.WORK / unsigned.name).write_text(DSC)
    (tmp_path / plan.PLAN).write_text(made.render())
    settings = dataclasses.replace(config.load({}, uid=os.getuid()), source=tmp_path)
    for step in made.steps:
        if step.command[0] == "gpg":
            carry.run_step(step, made, carry.Resources(settings, {}, tmp_path, 1, None, None))
    return Signed(made, tmp_path / plan.PLAN, stage,
                  stage / tables.load().downloads.files("apt", "1.0.0")[0])


def test_the_plan_s_gpg_steps_sign_with_its_exported_key(signed: Signed) -> None:
    stage, keyring = signed.stage, signed.keyring
    for name, signature in SIGNED.items():
        assert gpgv(keyring, (stage / name).parent / signature, stage / name)
        (stage / name).write_text("changed\n")
        assert not gpgv(keyring, (stage / name).parent / signature, stage / name)
    assert gpgv(keyring, stage / "apt/dists/stable/InRelease")
    armored = (stage / "rpm/RPM-GPG-KEY-friday13").read_bytes()
    assert subprocess.run(["gpg", "--batch", "--dearmor"], input=armored, stdout=subprocess.PIPE,
                          check=True).stdout == keyring.read_bytes()


def test_the_dsc_signed_inline_the_same_bytes_again(signed: Signed, tmp_path: Path) -> None:
    """dpkg-source and gpgv take the signature inside the .dsc; dated by the
    facts, not the clock, it is summed and recorded as the same bytes."""
    [made] = signed.made.of(dsc.DSC)
    assert made.summed and made.recorded
    path = signed.stage / made.name
    first = path.read_bytes()
    assert first.startswith(b"-----BEGIN PGP SIGNED MESSAGE-----\n")
    assert DSC.encode() in first
    assert gpgv(signed.keyring, path)
    time.sleep(1.1)
    settings = dataclasses.replace(config.load({}, uid=os.getuid()), source=tmp_path)
    carry.run_step(signed.made.step("dsc-signature"), signed.made,
                   carry.Resources(settings, {}, tmp_path, 1, None, None))
    assert path.read_bytes() == first
    path.write_bytes(first.replace(b"Version: 1.0.0-1", b"Version: 1.0.0-2"))
    assert not gpgv(signed.keyring, path)


def test_every_pacman_repository_s_files_signed_on_the_builder(signed: Signed) -> None:
    sigs = [written.name for written in signed.made.step("pacman-signatures").writes]
    for sig in sigs:
        (signed.stage / sig).parent.mkdir(parents=True, exist_ok=True)
        (signed.stage / sig.removesuffix(".sig")).write_text(f"{sig}\n")
    pacman.signatures_action(signed.path, "")
    assert len(sigs) == 3 * len(tables.load().ported())
    for sig in sigs:
        assert gpgv(signed.keyring, signed.stage / sig, signed.stage / sig.removesuffix(".sig"))


def test_the_image_s_signatures_in_a_lookaside_store(signed: Signed) -> None:
    payloads = signed.path.parents[2] / oci.SIGNED
    payloads.mkdir()
    (payloads / f"{'ab' * 32}.json").write_text("the image\n")
    oci.signatures_action(signed.path, "friday13-1.0.0-oci-signatures.tar")
    signature = f"friday13@sha256={'ab' * 32}/signature-1"
    with tarfile.open(signed.stage / "friday13-1.0.0-oci-signatures.tar") as lookaside:
        assert lookaside.getnames() == [signature.partition("/")[0], signature]
        lookaside.extractall(signed.path.parent / "lookaside")
    assert gpgv(signed.keyring, signed.path.parent / "lookaside" / signature)


def test_a_key_that_gpg_lacks(key: str) -> None:
    with pytest.raises(Fault, match="gpg has no secret key of that name"):
        signing.check("nobody@friday13.invalid")

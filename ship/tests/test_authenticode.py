"""The code-signing settings, checked before any work; what a rebuild takes
of the published signatures; and the zip whose program is replaced by the
signed one."""

import shutil
import subprocess
import zipfile
from pathlib import Path
from typing import Dict, Iterator

import pytest

from ship.release import carry, record
from ship.formats import authenticode
from ship.words import plan
from ship.formats import windows
from ship.log import Fault
from ship.words.sums import checksum

CERTIFICATE, KEY = authenticode.CERTIFICATE, authenticode.KEY


def openssl(*arguments: str) -> None:
    subprocess.run(["openssl", *arguments], check=True, capture_output=True)


@pytest.fixture(scope="module")
def issued(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    """A CA, a certificate that it issued and its key, and another key; a
    certificate that it issued through an intermediate CA; a self-signed
    code-signing certificate, as a user trying the settings makes one."""
    if shutil.which("openssl") is None:
        pytest.skip("openssl (Debian's package openssl) makes the certificates")
    where = tmp_path_factory.mktemp("issued")
    request = ["req", "-newkey", "rsa:2048", "-nodes", "-subj"]
    openssl(*request, "/CN=CA", "-x509", "-keyout", str(where / "ca.key"), "-out",
            str(where / "ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE")
    openssl(*request, "/CN=signer", "-keyout", str(where / "key.pem"), "-out",
            str(where / "request"))
    openssl("x509", "-req", "-in", str(where / "request"), "-CA", str(where / "ca.pem"),
            "-CAkey", str(where / "ca.key"), "-set_serial", "1", "-out", str(where / "leaf.pem"))
    openssl("genpkey", "-algorithm", "RSA", "-out", str(where / "other.key"))
    (where / "chain.pem").write_text((where / "leaf.pem").read_text()
                                     + (where / "ca.pem").read_text())
    issue(where, "ca", "intermediate", "basicConstraints=critical,CA:TRUE")
    issue(where, "intermediate", "deep", "extendedKeyUsage=codeSigning")
    (where / "deep-chain.pem").write_text("".join(
        (where / f"{name}.pem").read_text() for name in ("deep", "intermediate", "ca")))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=self", "-addext",
            "extendedKeyUsage=codeSigning", "-keyout", str(where / "self.key"), "-out",
            str(where / "self.pem"))
    yield where


def issue(where: Path, issuer: str, name: str, extension: str) -> None:
    """name.pem and name.key, a certificate that issuer issued."""
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout",
            str(where / f"{name}.key"), "-out", str(where / f"{name}.request"))
    (where / f"{name}.extension").write_text(extension + "\n")
    openssl("x509", "-req", "-in", str(where / f"{name}.request"), "-CA",
            str(where / f"{issuer}.pem"), "-CAkey", str(where / f"{issuer}.key"),
            "-set_serial", "2", "-extfile", str(where / f"{name}.extension"), "-out",
            str(where / f"{name}.pem"))


@pytest.mark.parametrize("certificate, key", [
    ("chain.pem", "key.pem"), ("deep-chain.pem", "deep.key"), ("self.pem", "self.key"),
], ids=["issued by a root", "through an intermediate", "self-signed"])
def test_a_certificate_with_its_chain_and_its_key_is_taken(issued: Path, certificate: str,
                                                           key: str) -> None:
    given = {CERTIFICATE: str(issued / certificate), KEY: str(issued / key)}
    assert authenticode.configured(given) == (issued / certificate, issued / key)
    assert authenticode.configured({}) is None


@pytest.mark.parametrize("certificate, key, said", [
    ("chain.pem", "", f"{CERTIFICATE} is set, and {KEY} is not"),
    ("", "key.pem", f"{KEY} is set, and {CERTIFICATE} is not"),
    ("chain.pem", "other.key", "no PEM certificate and its unencrypted private key"),
    ("missing.pem", "key.pem", "no PEM certificate"),
    ("leaf.pem", "key.pem", "and then its chain up to its root"),
    ("deep.pem", "deep.key", "and then its chain up to its root"),
], ids=["no key", "no certificate", "another key", "no such file", "no chain",
        "no intermediate"])
def test_a_wrong_setting_is_named_before_any_work(issued: Path, certificate: str, key: str,
                                                  said: str) -> None:
    settings = ((CERTIFICATE, certificate), (KEY, key))
    given = {name: str(issued / value) for name, value in settings if value}
    with pytest.raises(Fault, match=said):
        authenticode.configured(given)


def published_files(tmp_path: Path) -> Dict[str, Path]:
    """Two signatures beside a record that lists them."""
    beside = tmp_path / "downloaded"
    beside.mkdir()
    for name in ("a.exe.p7s", "a.msi.p7s"):
        (beside / name).write_bytes(name.encode())
    return {name: beside / name for name in ("a.exe.p7s", "a.msi.p7s")}


def test_a_rebuild_takes_the_signatures_the_record_lists(tmp_path: Path) -> None:
    files = published_files(tmp_path)
    beside = files["a.exe.p7s"].parent
    assert authenticode.mode(None, list(files), beside) == authenticode.ATTACHES
    files["a.msi.p7s"].unlink()
    with pytest.raises(Fault, match="only some are beside the record"):
        authenticode.mode(None, list(files), beside)
    assert authenticode.mode(None, ["b.p7s"], beside) == ""


def test_a_signature_that_the_record_does_not_list_stops_the_rebuild(tmp_path: Path) -> None:
    files = published_files(tmp_path)
    release = plan.Plan(plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ()), (
        plan.Step("s", "trixie", ("true",), tuple(
            plan.Artifact(name, authenticode.SIGNATURE, published=True) for name in files)),))
    pins = record.Record("1.0.0", "c0ffee", 1, "amd64", checksums=[
        (name, *checksum(path)) for name, path in files.items()])
    (tmp_path / "source" / plan.WORK).mkdir(parents=True)
    carry.take_published(release, pins, files["a.exe.p7s"].parent, tmp_path / "source")
    assert (tmp_path / "source" / plan.PUBLISHED / "a.msi.p7s").read_bytes() == b"a.msi.p7s"
    files["a.msi.p7s"].write_bytes(b"another")
    shutil.rmtree(tmp_path / "source" / plan.PUBLISHED)
    with pytest.raises(Fault, match="is not the a.msi.p7s that the record lists"):
        carry.take_published(release, pins, files["a.exe.p7s"].parent, tmp_path / "source")


def test_the_zip_keeps_every_other_member_as_it_was(tmp_path: Path) -> None:
    given, out = tmp_path / "given.zip", tmp_path / "out.zip"
    with zipfile.ZipFile(given, "w") as archive:
        for name, stamp, compressed in (("f/README.md", (2020, 1, 2, 3, 4, 6), True),
                                        ("f/friday13.exe", (2021, 5, 6, 7, 8, 10), False),
                                        ("f/LICENSE", (2022, 1, 1, 0, 0, 0), True)):
            item = zipfile.ZipInfo(name, stamp)
            item.external_attr = 0o100644 << 16
            item.compress_type = zipfile.ZIP_DEFLATED if compressed else zipfile.ZIP_STORED
            archive.writestr(item, f"{name} as built")
    windows.replaced(given, out, "friday13.exe", b"signed")
    with zipfile.ZipFile(given) as before, zipfile.ZipFile(out) as after:
        assert [(i.filename, i.date_time, i.external_attr, i.compress_type)
                for i in before.infolist()] == [
            (i.filename, i.date_time, i.external_attr, i.compress_type)
            for i in after.infolist()]
        assert {name: after.read(name) for name in after.namelist()} == {
            "f/README.md": b"f/README.md as built", "f/friday13.exe": b"signed",
            "f/LICENSE": b"f/LICENSE as built"}

import dataclasses
import hashlib
import io
import shutil
import subprocess
import tarfile
from html.parser import HTMLParser
from pathlib import Path
from typing import List, Optional, Tuple

import pytest

from ship import page
from ship.log import Fault

REPORT = "Rok\n---\n2001 - 2\n2002 - 2\n2003 - 1\n2004 - 2\n"
ARCHES = ("amd64", "arm64")


def downloads(fingerprint: Optional[str]) -> page.Downloads:
    return page.Downloads(
        version="1.0.0", base="https://example.org/friday13", fingerprint=fingerprint,
        host="amd64", source="friday13-1.0.0.tar.gz", buildinfo="friday13-1.0.0.buildinfo",
        zip="friday13-1.0.0-win64.zip", keyring="friday13-archive-keyring.gpg",
        sources="friday13.sources", rpm_key="RPM-GPG-KEY-friday13", rpm_repository="friday13.repo",
        linux=(("ARCH", "friday13_1.0.0_ARCH.deb", "friday13-1.0.0-linux-ARCH.tar.gz",
                "friday13-1.0.0-1.ARCH.rpm"),
               *((arch, f"friday13_1.0.0_{arch}.deb", f"friday13-1.0.0-linux-{arch}.tar.gz",
                  f"friday13-1.0.0-1.{arch}.rpm") for arch in ARCHES)))


def tarball(path: Path, program: bytes) -> None:
    with tarfile.open(path, "w:gz") as archive:
        member = tarfile.TarInfo(f"{path.name.removesuffix('.tar.gz')}/bin/friday13")
        member.size = len(program)
        member.mode = 0o755
        archive.addfile(member, io.BytesIO(program))


@pytest.fixture
def release(tmp_path: Path) -> Path:
    """A small release: a file of each kind, and static programs that print
    a report's first lines."""
    for arch in ARCHES:
        tarball(tmp_path / f"friday13-1.0.0-linux-{arch}.tar.gz",
                f"#!/bin/sh\nprintf '{REPORT}'\n".encode())
        (tmp_path / f"friday13_1.0.0_{arch}.deb").write_bytes(arch.encode() * 700)
        (tmp_path / f"friday13_1.0.0_{arch}.deb.cdx.json").write_text("{}")
        (tmp_path / f"friday13-1.0.0-1.{arch}.rpm").write_bytes(arch.encode() * 600)
    for name in ("friday13-1.0.0.tar.gz", "friday13-1.0.0.buildinfo", "friday13-1.0.0-win64.zip",
                 "friday13-archive-keyring.gpg", "friday13.sources", "glibc-2.41-12.tar.xz",
                 "glibc-2.41-12-debian.tar.xz", "SHA256SUMS", "SHA256SUMS.asc",
                 "rpm/RPM-GPG-KEY-friday13", "rpm/friday13.repo"):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text(name)
    return tmp_path


class Page(HTMLParser):
    """The links, anchors, scripts and file rows of a page."""

    def __init__(self) -> None:
        super().__init__()
        self.links: List[str] = []
        self.ids: List[str] = []
        self.tags: List[str] = []
        self.cells: List[str] = []

    def handle_starttag(self, tag: str, attrs: List[Tuple[str, Optional[str]]]) -> None:
        self.tags.append(tag)
        for name, value in attrs:
            if name == "href" and value is not None and tag == "a":
                self.links.append(value)
            if name == "id" and value is not None:
                self.ids.append(value)

    def handle_data(self, data: str) -> None:
        if self.tags and self.tags[-1] == "td":
            self.cells.append(data)


@pytest.mark.parametrize("fingerprint", ["0123456789ABCDEF0123456789ABCDEF01234567", None])
def test_every_file_with_its_size_and_sum_and_every_link_resolves(
        release: Path, fingerprint: Optional[str]) -> None:
    page.write(release, downloads(fingerprint))
    text = (release / "index.html").read_text()
    parsed = Page()
    parsed.feed(text)
    assert "script" not in parsed.tags and "img" not in parsed.tags
    for link in parsed.links:
        if link.startswith("#"):
            assert link[1:] in parsed.ids
        else:
            assert (release / link).is_file(), link
    listed = {link for link in parsed.links if not link.startswith("#")}
    signed = {"SHA256SUMS.asc", "friday13-archive-keyring.gpg", "friday13.sources",
              "rpm/RPM-GPG-KEY-friday13", "rpm/friday13.repo"}
    files = {str(path.relative_to(release)) for path in release.rglob("*")
             if path.is_file()} - {"index.html"}
    assert listed == (files if fingerprint else files - signed)
    for name in listed - {"SHA256SUMS", "SHA256SUMS.asc"}:
        data = (release / name).read_bytes()
        assert hashlib.sha256(data).hexdigest() in text
    # Every shown size is one of the files', as numfmt writes it.
    assert "3.5 KiB" in parsed.cells and "21 B" in parsed.cells
    assert "<pre>Rok\n---\n2001 - 2\n2002 - 2\n2003 - 1\n...</pre>" in text
    if fingerprint:
        assert f"grep -qx 'fpr:::::::::{fingerprint}:'" in text
        assert "https://example.org/friday13/friday13.sources\n" in text
        assert ("curl -fsSLo /etc/yum.repos.d/friday13.repo "
                "https://example.org/friday13/rpm/friday13.repo\n") in text
        assert "sudo zypper addrepo https://example.org/friday13/rpm/friday13.repo\n" in text
    else:
        assert "has no apt repository" in text and "apt-commands" not in text
        assert "has no rpm repository" in text and "dnf-commands" not in text


def test_escaped(release: Path) -> None:
    page.write(release, dataclasses.replace(downloads("<&>"), base='https://a"b'))
    text = (release / "index.html").read_text()
    assert "<code>&lt;&amp;&gt;</code>" in text and 'https://a&quot;b/' in text


@pytest.mark.skipif(shutil.which("numfmt") is None, reason="numfmt (coreutils) is missing")
@pytest.mark.parametrize("count", [0, 1, 1023, 1024, 1025, 1536, 2000, 10188, 10239, 10240,
                                   12345, 1048064, 1048575, 1048576, 1258291, 734003200])
def test_sizes_as_numfmt_writes_them(count: int) -> None:
    run = subprocess.run(["numfmt", "--to=iec-i", "--suffix=B", str(count)],
                         stdout=subprocess.PIPE, text=True, check=True)
    number = run.stdout.strip().rstrip("B").rstrip("KMGTi")
    unit = run.stdout.strip()[len(number):]
    assert page.size(count) == f"{number} {unit}"


def test_no_program_of_this_machine(release: Path) -> None:
    with pytest.raises(Fault, match="no static tarball of this machine's architecture, s390x"):
        page.write(release, dataclasses.replace(downloads(None), host="s390x"))
    assert not (release / "index.html").exists()

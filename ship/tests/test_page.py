import dataclasses
import hashlib
import io
import shutil
import subprocess
import tarfile
from pathlib import Path
from typing import Optional

import pytest

from ship import config, formats, tables
from ship.release import assembly, page
from ship.words import plan
from ship.log import Fault
from ship.formats import oci, targets
from ship.tests.reader import Page

REPORT = "Rok\n---\n2001 - 2\n2002 - 2\n2003 - 1\n2004 - 2\n"
ARCHES = ("amd64", "arm64")
DIGEST = "sha256:" + "ab" * 32


def project() -> tables.Tables:
    """The tables, with two of their architectures."""
    real = tables.load()
    return dataclasses.replace(real, architectures=tuple(
        arch for arch in real.architectures if arch.name in ARCHES))


def planned(fingerprint: str = "", base: str = "https://example.org/friday13") -> plan.Plan:
    return assembly.make(project(), plan.Facts(
        "1.0.0", "c0ffee", 1, "amd64", "https://friday13.example.org", base,
        "key" if fingerprint else "", fingerprint, (("trixie", "2.41-12"),),
        registry="example.org/friday13"))


def tarball(path: Path, program: bytes) -> None:
    with tarfile.open(path, "w:gz") as archive:
        member = tarfile.TarInfo(f"{path.name.removesuffix('.tar.gz')}/bin/friday13")
        member.size = len(program)
        member.mode = 0o755
        archive.addfile(member, io.BytesIO(program))


@pytest.fixture
def release(tmp_path: Path) -> Path:
    """A small release: each file that a signed plan makes, and static
    programs that print a report's first lines."""
    for name in set(planned("F" * 40).names()) - {"index.html"}:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        if name.endswith(".tar.gz") and "-linux-" in name:
            tarball(tmp_path / name, f"#!/bin/sh\nprintf '{REPORT}'\n".encode())
        elif name.endswith((".deb", ".rpm")):
            (tmp_path / name).write_bytes(b"x" * 3584)
        elif name.endswith("-oci.tar"):
            with tarfile.open(tmp_path / name, "w") as layout:
                index = f'{{"manifests":[{{"digest":"{DIGEST}"}}]}}'.encode()
                member = tarfile.TarInfo("index.json")
                member.size = len(index)
                layout.addfile(member, io.BytesIO(index))
        else:
            (tmp_path / name).write_text(name)
    return tmp_path


@pytest.mark.parametrize("fingerprint", ["0123456789ABCDEF0123456789ABCDEF01234567", None])
def test_every_file_with_its_size_and_sum_and_every_link_resolves(
        release: Path, fingerprint: Optional[str]) -> None:
    made = planned(fingerprint or "")
    page.write(release, made, project())
    text = (release / "index.html").read_text()
    parsed = Page(text)
    assert "script" not in parsed.tags and "img" not in parsed.tags
    for link in parsed.links:
        if link.startswith("#"):
            assert link[1:] in parsed.ids
        else:
            assert (release / link).is_file(), link
    listed = {link for link in parsed.links if not link.startswith("#")}
    shown = {artifact.name for artifact in made.artifacts() if artifact.shown}
    # Linked outside the tables: only what SHA256SUMS does not list, whose
    # sums the tables would give.
    assert shown <= listed <= set(made.names())
    assert [name for name in listed - shown if made.artifact(name).summed] == []
    assert {artifact.name for artifact in made.of(plan.SUMS)} <= listed
    assert page.unshown(made, project()) == []
    # A dated signature shows no checksum: it would make the page differ.
    dated = {a.name for a in made.artifacts() if a.kind in (plan.SIGNATURE, oci.SIGNATURES)}
    for name in listed - {"SHA256SUMS", "SHA256SUMS.asc"} - dated:
        data = (release / name).read_bytes()
        assert hashlib.sha256(data).hexdigest() in text
    for name in dated:
        assert hashlib.sha256((release / name).read_bytes()).hexdigest() not in text
    # Every shown size is one of the files', as numfmt writes it.
    assert "3.5 KiB" in parsed.cells and "24 B" in parsed.cells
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


def test_every_value_escaped(release: Path) -> None:
    page.write(release, planned("<&>", base='https://a"b'), project())
    text = (release / "index.html").read_text()
    assert "<&>" not in text and 'a"b' not in text
    read = Page(text)
    assert "curl -fsSLo /usr/share/keyrings/friday13-archive-keyring.gpg " \
        'https://a"b/friday13-archive-keyring.gpg\n' in read.pre["apt-commands"]
    assert "grep -qx 'fpr:::::::::<&>:'" in read.pre["apt-commands"]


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
        made = planned()
        page.write(release, dataclasses.replace(
            made, facts=dataclasses.replace(made.facts, host="s390x")), project())
    assert not (release / "index.html").exists()


@pytest.mark.parametrize("fingerprint", ["0123456789ABCDEF0123456789ABCDEF01234567", ""])
def test_the_image_by_its_name_its_digest_and_its_file(release: Path, fingerprint: str) -> None:
    """And, with a key, how podman requires its signatures."""
    page.write(release, planned(fingerprint), project())
    commands = "\n".join(Page((release / "index.html").read_text()).pre.values())
    assert "podman run --rm --network=none example.org/friday13:1.0.0" in commands
    assert f"podman run --rm --network=none example.org/friday13@{DIGEST}" in commands
    assert "podman run --rm --network=none oci-archive:friday13-1.0.0-oci.tar" in commands
    assert ("lookaside: https://example.org/friday13/sigstore" in commands) == bool(fingerprint)


def test_the_parts_in_their_order_each_table_of_every_part_that_adds_to_it() -> None:
    made = planned("F" * 40)
    parts = page.sections(made, project(), None)
    assert [part.anchor for part in parts] == [
        anchor for anchor in formats.PARTS if anchor in {part.anchor for part in parts}]
    # Every part that PARTS places, but the rows that only add to "more".
    assert {part.anchor for part in parts if part.template} == {
        anchor for anchor in formats.PARTS if not anchor.startswith("more-")}
    more = page.rows(parts)["more"]
    assert more[:2] == plan.MORE[1:]
    assert [name for _, name in more[2]][:5] == [
        "friday13-1.0.0.tar.gz", "friday13_1.0.0-1.dsc", "friday13_1.0.0.orig.tar.gz",
        "friday13_1.0.0-1.debian.tar.xz", "friday13-1.0.0.buildinfo"]
    # The bills in a table of their own, by their names.
    bills = sorted(bill.name for bill in made.of(plan.BOM))
    assert [name for _, name in page.rows(parts)["bills"][2]] == bills
    assert not set(bills) & {name for _, name in more[2]}


def test_the_bills_come_last_and_collapsed(release: Path) -> None:
    """Half of the page's height were the bills' rows, one for each
    download."""
    made = planned()
    page.write(release, made, project())
    text = (release / "index.html").read_text()
    start, end = text.index("<details>"), text.index("</details>")
    for bill in made.of(plan.BOM):
        assert start < text.index(f'href="{bill.name}"') < end, bill.name
    assert text.count("<details>") == 1 and "</main>" in text[end:]


def test_two_parts_that_show_one_value_are_refused() -> None:
    made = planned()
    twice = [plan.Section("a", "A", "a.html", (), (("version", "2"),))]
    with pytest.raises(Fault, match="^page: the part a shows version, which another part shows"):
        page.values(made, twice)


def test_a_part_without_a_place_on_the_page_is_refused(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(formats, "PARTS", tuple(anchor for anchor in formats.PARTS
                                                if anchor != "scoop"))
    with pytest.raises(Fault, match="^page: the parts scoop have no place on the page"):
        page.sections(planned(), project(), None)


def test_the_readme_and_the_page_say_which_files_run_on_each_raspberry_pi(
        release: Path) -> None:
    readme = (config.SOURCE / "README.md").read_text(encoding="utf-8").splitlines()
    page.write(release, planned(), project())
    cells = Page((release / "index.html").read_text()).cells
    for board, bits32, bits64 in targets.boards():
        assert f"| {board} | {bits32} | {bits64} |" in readme, board
        assert bits32 in cells and bits64 in cells, board
    armv6 = [board for board in targets.BOARDS if board.cpu32 == "arm1176"]
    assert [board.arch32 for board in armv6] == ["armel"]

import shutil
from pathlib import Path
from typing import List, Optional

import pytest

from ship.environments import archive
from ship.log import Fault
from ship.tests.refusing import refusing


def apt_sources(directory: Path) -> List[str]:
    """apt's indextargets command over the sources of directory, one-line and
    deb822, with the lists that apt-get update would have left."""
    (directory / "parts").mkdir()
    (directory / "lists").mkdir()
    (directory / "sources.list").write_text(
        "deb http://main.invalid/debian/ bookworm main\n"
        "deb http://other.invalid/other bookworm main\n")
    (directory / "parts/debian.sources").write_text(
        "Types: deb\nURIs: http://security.invalid/debian-security\n"
        "Suites: bookworm-security\nComponents: main\n")
    for site, suite, label in (("main.invalid_debian", "bookworm", "Debian"),
                               ("other.invalid_other", "bookworm", "Other"),
                               ("security.invalid_debian-security", "bookworm-security",
                                "Debian-Security")):
        origin = "Debian" if label != "Other" else "Other"
        (directory / f"lists/{site}_dists_{suite}_InRelease").write_text(
            f"Origin: {origin}\nLabel: {label}\nCodename: {suite}\n")
        (directory / f"lists/{site}_dists_{suite}_main_binary-amd64_Packages").touch()
    return ["apt-get", f"-oDir::Etc::SourceList={directory}/sources.list",
            f"-oDir::Etc::SourceParts={directory}/parts", f"-oDir::State::Lists={directory}/lists",
            *archive.INDEXTARGETS[1:]]


@pytest.mark.skipif(shutil.which("apt-get") is None, reason="apt-get is not on this machine")
def test_the_addresses_of_the_machine_s_apt_of_both_formats(tmp_path: Path) -> None:
    found = archive.find({}, apt_sources(tmp_path))
    assert found == archive.Archive("http://main.invalid/debian",
                                    "http://security.invalid/debian-security")
    assert found.sources("trixie") == [
        "deb http://main.invalid/debian trixie main",
        "deb http://main.invalid/debian trixie-updates main",
        "deb http://security.invalid/debian-security trixie-security main"]


@pytest.mark.skipif(shutil.which("apt-get") is None, reason="apt-get is not on this machine")
def test_the_settings_come_first(tmp_path: Path) -> None:
    found = archive.find({"FRIDAY13_MIRROR": "http://127.0.0.1:3142/debian//"},
                         apt_sources(tmp_path))
    assert found.mirror == "http://127.0.0.1:3142/debian"
    assert found.security == "http://security.invalid/debian-security"


def test_no_archive_is_named_with_what_to_set(tmp_path: Path) -> None:
    with pytest.raises(Fault, match="names no Debian archive") as raised:
        archive.find({"FRIDAY13_MIRROR": "http://a/debian"}, ["false"])
    assert "FRIDAY13_SECURITY_MIRROR" in str(raised.value)


def test_a_file_address_is_refused_with_how_to_serve_it() -> None:
    with pytest.raises(Fault, match="FRIDAY13_SECURITY_MIRROR is "
                       "'file:/srv/inputs/debian-security', and") as raised:
        archive.find({"FRIDAY13_MIRROR": "http://127.0.0.1:8000/debian",
                      "FRIDAY13_SECURITY_MIRROR": "file:/srv/inputs/debian-security"}, ["false"])
    assert "python3 -m http.server --bind 127.0.0.1" in str(raised.value)


@pytest.mark.parametrize("code, said", [(404, "answered 404 Not Found"), (503, None),
                                        (None, None)])
def test_a_refusal_is_told_apart_from_an_outage(code: Optional[int], said: Optional[str]) -> None:
    """A 4xx is a wrong address; a 5xx, or no server, says nothing of it."""
    with refusing(code) as server:
        address = f"{server}/debian"
        refusal = archive.refusal(archive.Archive(address, address), "trixie")
    assert refusal == (None if said is None else f"{address}/dists/trixie/InRelease {said}")

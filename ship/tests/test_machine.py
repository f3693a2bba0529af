from pathlib import Path
from typing import Optional

import pytest

from ship import config
from ship.environments import machine


def test_root_needs_only_the_two_programs(tmp_path: Path) -> None:
    assert machine.missing(0, "root", which=lambda tool: f"/usr/bin/{tool}", etc=tmp_path) == []
    assert machine.missing(0, "root", which=lambda tool: None, etc=tmp_path) == [
        "mmdebstrap is missing: sudo apt-get install mmdebstrap",
        "bwrap is missing: sudo apt-get install bubblewrap"]


@pytest.mark.parametrize("subuid, switch, lacks", [
    ("ann:100000:65536\n", "1", []),
    ("1000:100000:65536\n", "1", []),
    ("ann:100000:1000\nbob:200000:65536\n", "1", ["subordinate uids"]),
    ("", "1", ["subordinate uids"]),
    ("ann:100000:65536\n", "0", ["user namespaces are turned off"]),
])
def test_an_ordinary_user_needs_namespaces_and_ids(tmp_path: Path, subuid: str, switch: str,
                                                   lacks: list[str]) -> None:
    (tmp_path / "subuid").write_text(subuid)
    (tmp_path / "subgid").write_text("ann:100000:65536\n")
    (tmp_path / "user").mkdir()
    (tmp_path / "user/max_user_namespaces").write_text(switch + "\n")

    def which(tool: str) -> Optional[str]:
        return None if tool == "newuidmap" else f"/usr/bin/{tool}"

    found = machine.missing(1000, "ann", which=which, etc=tmp_path, proc=tmp_path)
    assert found[0] == "newuidmap is missing: sudo apt-get install uidmap"
    assert [line for line in found[1:] if not any(part in line for part in lacks)] == []
    assert len(found) == 1 + len(lacks)


def test_where_the_environments_live() -> None:
    assert config.load({}, 0).environments == Path("/var/cache/friday13")
    user = config.load({"HOME": "/home/ann"}, 1000)
    assert (user.environments, user.debs) == (Path("/home/ann/.cache/friday13"),
                                              Path("/home/ann/.cache/friday13/debs"))
    assert config.load({"XDG_CACHE_HOME": "/c", "HOME": "/h"}, 1000).environments == Path(
        "/c/friday13")
    chosen = config.load({"FRIDAY13_ENVIRONMENTS": "/e", "FRIDAY13_DEBS": "/d",
                          "FRIDAY13_OFFLINE": "1"}, 0)
    assert (chosen.environments, chosen.debs, chosen.offline) == (Path("/e"), Path("/d"), True)


@pytest.mark.parametrize("subuid, subgid, start", [
    ("", "", 100000),
    ("ann:100000:65536\n", "ann:100000:65536\n", 165536),
    ("ann:100000:65536\nbob:165536:65536\n", "ann:100000:65536\n", 231072),
    ("ann:100000:65536\n", "bob:300000:65536\n", 365536),
    ("junk\n", "", 100000),
])
def test_the_range_offered_is_one_that_no_user_has(tmp_path: Path, subuid: str, subgid: str,
                                                   start: int) -> None:
    """The first user's range is Debian's useradd's: a second who pastes the
    same would share its ids."""
    (tmp_path / "subuid").write_text(subuid)
    (tmp_path / "subgid").write_text(subgid)
    assert machine.free_range(tmp_path) == start
    found = machine.missing(1000, "cy", which=lambda tool: f"/usr/bin/{tool}", etc=tmp_path,
                            proc=tmp_path)
    assert f"sudo usermod --add-subuids {start}-{start + 65535} --add-subgids " \
        f"{start}-{start + 65535} cy (a range that no other user has)" in found[0]

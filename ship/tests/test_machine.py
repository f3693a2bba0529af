import importlib
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Optional, Set

import pytest

from ship import config
from ship.environments import machine
from ship.tests import sources


def test_root_needs_only_the_two_programs_and_the_modules(tmp_path: Path) -> None:
    assert machine.missing(0, "root", which=lambda tool: f"/usr/bin/{tool}",
                           found=lambda module: True, etc=tmp_path) == []
    assert machine.missing(0, "root", which=lambda tool: None,
                           found=lambda module: module != "yaml", etc=tmp_path) == [
        "mmdebstrap is missing (mmdebstrap)", "bwrap is missing (bubblewrap)",
        "the Python module yaml is missing (python3-yaml)",
        "sudo apt-get install --no-install-recommends mmdebstrap bubblewrap python3-yaml"]


def imported() -> Set[str]:
    """The top-level modules that the machinery's modules (not its tests)
    import, but Python's own and the machinery's."""
    found = {name.partition(".")[0] for tree in sources.modules().values()
             for _, names in sources.imports(tree) for name in names}
    return found - set(sys.stdlib_module_names) - {"ship"}


def test_every_module_that_the_machinery_imports_is_a_listed_package_s() -> None:
    """Found from the imports of every module, and from dpkg's own list of
    whose file each module is."""
    modules = imported()
    assert modules, "no import found"
    assert modules <= set(dict(machine.MODULES)), "imported, and named by no package"
    if shutil.which("dpkg-query") is None:
        pytest.skip("dpkg-query tells whose file a module is, and this machine has none")
    for module, package in machine.MODULES:
        try:
            origin = importlib.import_module(module).__file__
        except ImportError:
            origin = None
        assert origin, f"{module} ({package}) is not installed here"
        owner = subprocess.run(["dpkg-query", "--search", origin], capture_output=True,
                               text=True, check=True).stdout.partition(":")[0]
        assert owner == package and package in machine.packages(), module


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

    found = machine.missing(1000, "ann", which=which, found=lambda module: True, etc=tmp_path,
                            proc=tmp_path)
    assert found[:2] == ["newuidmap is missing (uidmap)",
                         "sudo apt-get install --no-install-recommends uidmap"]
    assert [line for line in found[2:] if not any(part in line for part in lacks)] == []
    assert len(found) == 2 + len(lacks)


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
    found = machine.missing(1000, "cy", which=lambda tool: f"/usr/bin/{tool}",
                            found=lambda module: True, etc=tmp_path, proc=tmp_path)
    assert f"sudo usermod --add-subuids {start}-{start + 65535} --add-subgids " \
        f"{start}-{start + 65535} cy (a range that no other user has)" in found[0]


def test_the_readme_s_set_up_installs_what_the_machinery_lists() -> None:
    readme = (config.SOURCE / "README.md").read_text(encoding="utf-8")
    found = re.search(r"^ +sudo apt-get install --no-install-recommends git (.*)$", readme, re.M)
    assert found and found.group(1).split() == machine.packages()

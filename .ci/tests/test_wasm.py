"""The WebAssembly program as a user of node runs it, by the page's lines: unpacked from its
tarball in a clean system of each Debian release, with that release's
nodejs (node 18 in Debian 12, node 20 in Debian 13), as an ordinary user:
the exact report and, on a full disk, status 1 and the one line."""

import shutil
from pathlib import Path
from typing import Iterator, List

import pytest

import bases
from checks import report_and_full_disk
from clean_systems import BASES, ENTER, HOOK
from processes import ALONE, run
from project import Project
from ship import tables
from ship.tests import printed
from ship.tests.reader import Page

# nodejs as apt installs it, with what it recommends: without ca-certificates
# node warns on stderr at every start.
NODE_SYSTEM = bases.Kind("apt", ["nodejs", "ca-certificates"], "clean-system")


@pytest.fixture(scope="module", params=[debian.name for debian in tables.load().releases])
def node_system(request: pytest.FixtureRequest, release: Path, project: Project,
                work: Path) -> Iterator[Path]:
    suite = request.param
    base = BASES / f"node-{suite}-{project.host}"
    bases.use(base, NODE_SYSTEM, project.archive, suite, project.host, HOOK)
    root = work / f"node-{suite}"
    bases.copy(base, root)
    yield root
    bases.remove(root)


def as_user(root: Path, *command: str) -> List[str]:
    return [*ALONE, "/usr/bin/python3", str(ENTER), str(root), "runuser", "-u", "nobody", "--",
            *command]


def test_the_webassembly_program_under_node_as_printed(
        node_system: Path, release: Path, project: Project, expected_report: str) -> None:
    """The page's lines, which the README gives too, as the user types them
    in a directory of the user's with the download."""
    unpack, run_it = Page((release / "index.html").read_text()).pre["wasm-commands"].splitlines()
    assert printed.block("Install with npm, or run the WebAssembly program", "tar -xzf") == [
        unpack, run_it]
    home = node_system / "tmp/downloads"
    home.mkdir()
    shutil.copy(release / project.one("wasm"), home)
    shutil.chown(home, "nobody")
    run(as_user(node_system, "sh", "-ec", f"cd /tmp/downloads && {unpack}"))
    report_and_full_disk(as_user(node_system, "sh", "-ec", f"cd /tmp/downloads && {run_it}"),
                         expected_report)

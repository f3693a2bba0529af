"""The WebAssembly program as a user of node runs it: unpacked from its
tarball in a clean system of each Debian release, with that release's
nodejs (node 18 in Debian 12, node 20 in Debian 13), as an ordinary user:
the exact report and, on a full disk, status 1 and the one line."""

import tarfile
from pathlib import Path
from typing import Iterator, List

import pytest

import bases
from checks import report_and_full_disk
from clean_systems import BASES, ENTER, HOOK
from processes import ALONE
from project import Project
from ship import tables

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
    with tarfile.open(release / project.one("wasm")) as tarball:
        tarball.extractall(root / "srv")
    yield root
    bases.remove(root)


def as_user(root: Path, *command: str) -> List[str]:
    return [*ALONE, "/usr/bin/python3", str(ENTER), str(root), "runuser", "-u", "nobody", "--",
            *command]


def test_the_webassembly_program_under_node(node_system: Path, project: Project,
                                            expected_report: str) -> None:
    folder = "/srv/" + project.one("wasm").removesuffix(".tar.gz")
    report_and_full_disk(as_user(node_system, "node", f"{folder}/wasi.cjs",
                                 f"{folder}/friday13.wasm"), expected_report)

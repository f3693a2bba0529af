"""The build environments as users run them, in a directory of environments
of this module's own: a making interrupted with SIGINT while it downloads,
which leaves nothing running or mounted and no half-made root, and keeps
what it downloaded; then a copy of an environment
of the release's, with a file of its root and a cached package changed
from outside, beside
what a killed run leaves, and two commands started together, of which one
names all three and makes the environment again while the other waits and
then uses it, through apt-cacher-ng as the mirror (FRIDAY13_MIRROR); the
package cache pruned to what the environment was made of; an unreachable
archive, which stops the command and leaves the environment as it was, and
FRIDAY13_OFFLINE=1, which runs in it unchecked (and which a release
refuses); and ordinary users without a range of subordinate ids or without
newuidmap, who are told what to add before anything is made."""

import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import time
import urllib.error
import urllib.request
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List

import pytest

from accounts import User
from checks import readme_line
from processes import GROUPS, end, environ, fails, finish, flat, run, spawn
from project import SHIP, SOURCE, Project
from servers import Servers
from ship.environments.environment import cached_name
from ship.environments.root import Package, packages_file


@dataclass(frozen=True)
class Place:
    environments: Path
    debs: Path
    suite: str
    name: str
    mirror: Dict[str, str]
    # Two targets of the suite's environment.
    targets: List[str]

    @property
    def root(self) -> Path:
        return self.environments / self.suite

    def env(self, **variables: str) -> Dict[str, str]:
        return environ(FRIDAY13_ENVIRONMENTS=str(self.environments),
                       FRIDAY13_DEBS=str(self.debs), **{**self.mirror, **variables})


@pytest.fixture(scope="module")
def place(release: Path, project: Project, work: Path, servers: Servers) -> Place:
    """This module's environments and cache, seeded with the packages of
    root's, so that only what changed is downloaded; the archive through
    apt-cacher-ng. Its environment is of the Debian release that holds the
    fewest packages (not this machine's architecture's, which also holds the
    release's tools, nor the one of wine): what it checks is the same for
    every release, and it makes it twice."""
    releases = [release_.name for release_ in project.tables.releases]
    suite = min(releases, key=lambda name: len(project.packages(name)))
    targets = [target for target in project.tables.targets()
               if project.tables.target_suite(target) == suite][:2]
    debs = work / "debs"
    (debs / suite).mkdir(parents=True)
    # The release's cache, or the one directory of all releases that
    # earlier versions kept.
    for deb in glob.glob(f"{project.environments}/debs/{suite}/*.deb") + glob.glob(
            f"{project.environments}/debs/*.deb"):
        if not (debs / suite / Path(deb).name).exists():
            os.link(deb, debs / suite / Path(deb).name)
    port = servers.apt_cacher(work / "acng")
    through = f"http://127.0.0.1:{port}"
    mirror = {"FRIDAY13_MIRROR": f"{through}/{project.archive.mirror.split('://')[1]}",
              "FRIDAY13_SECURITY_MIRROR": f"{through}/{project.archive.security.split('://')[1]}"}
    return Place(work / "environments", debs, suite, project.tables.release(suite).title, mirror,
                 targets)


def interrupted(place: Place, env: Dict[str, str], log: Path) -> int:
    """The status of a making of the environment, its output in log, given
    SIGINT to its process group once its watch counts some of the downloads
    (on a machine busy with the rest of the run, that may take minutes)."""
    with log.open("wb") as output:
        making = subprocess.Popen(SHIP + ["run", place.targets[0], "true"], cwd=SOURCE, env=env,
                                  stdout=output, stderr=subprocess.STDOUT,
                                  start_new_session=True)
    GROUPS.add(making.pid)
    try:
        for _ in range(1500):
            if re.search(r": [1-9][0-9]+ packages, .* in the new root after [0-9]+ s$",
                         log.read_text(errors="replace"), re.M) or making.poll() is not None:
                break
            time.sleep(0.2)
        assert (place.environments / f".{place.suite}.new").is_dir(), log.read_text()
        os.killpg(making.pid, signal.SIGINT)
        return making.wait(120)
    finally:
        if making.poll() is None:
            end(making.pid)
            making.wait()
        GROUPS.discard(making.pid)


def test_an_interrupted_making_leaves_nothing_and_keeps_what_it_downloaded(
        place: Place, work: Path) -> None:
    """Interrupted as Ctrl-C would interrupt it, SIGINT to its process group,
    while it downloads into a package cache of its own: nothing of it may
    stay running or mounted, and no half-made root; it says so in one line
    of its own, without a traceback, and keeps what it had downloaded for
    the next making. Its temporary directory is its own, so that other
    makings do not count."""
    temporary, debs = work / "interrupted-tmp", work / "interrupted-debs"
    temporary.mkdir()
    log = work / "interrupted.log"
    status = interrupted(place, {**place.env(TMPDIR=str(temporary)), "FRIDAY13_DEBS": str(debs)},
                         log)
    said = log.read_text(errors="replace")
    assert status == 130, said
    kept = re.search(rf"^environment {re.escape(place.name)}: interrupted while it was made; "
                     r"its half-made root is removed, and the package cache "
                     rf"{re.escape(str(debs / place.suite))} keeps ([0-9]+) packages for the "
                     "next making, which checks them again$", said, re.M)
    assert kept and int(kept.group(1)) > 0, said
    assert "Traceback" not in said and "E: " not in said, said
    assert len(list((debs / place.suite).glob("*.deb"))) >= int(kept.group(1))
    for _ in range(50):
        if not lingering(place):
            break
        time.sleep(0.2)
    assert lingering(place) == []
    assert str(place.environments) not in Path("/proc/self/mounts").read_text()
    assert not place.root.exists()
    assert not (place.environments / f".{place.suite}.new").exists()
    assert list(temporary.iterdir()) == []


def lingering(place: Place) -> List[str]:
    """The processes that name this module's environments or cache."""
    done = subprocess.run(["pgrep", "-af", f"{place.environments}|{place.debs}"],
                          stdout=subprocess.PIPE, text=True, check=False)
    return done.stdout.splitlines()


@dataclass(frozen=True)
class TwoAtOnce:
    logs: str
    changed_deb: Path
    archive_s: bytes


def archive_deb(project: Project, suite: str, package: Package) -> bytes:
    """A package of an environment as the archive serves it, by the Filename
    that the root's own lists of the archive give."""
    from debian.deb822 import Packages

    name, _, arch = package.name.partition(":")
    lists = project.environments / suite / "var/lib/apt/lists"
    for index in sorted(lists.glob(f"*_binary-{arch}_Packages")):
        with index.open() as file:
            for paragraph in Packages.iter_paragraphs(file, use_apt_pkg=False):
                if (paragraph["Package"], paragraph["Version"]) != (name, package.version):
                    continue
                for base in (project.archive.mirror, project.archive.security):
                    try:
                        with urllib.request.urlopen(f"{base}/{paragraph['Filename']}") as answer:
                            data: bytes = answer.read()
                    except urllib.error.HTTPError:
                        continue
                    assert hashlib.sha256(data).hexdigest() == paragraph["SHA256"]
                    return data
    pytest.fail(f"the archive serves no {package.name} {package.version}", pytrace=False)


@pytest.fixture(scope="module")
def two_at_once(place: Place, project: Project, work: Path) -> TwoAtOnce:
    """The environment that the release used, with a file of its root and a
    cached package changed from outside, and what a run killed outright
    leaves (a half-made root with a directory that even its owner cannot
    write): of two commands started together, one names them and makes the
    root again, the other waits and then uses it."""
    place.environments.mkdir(exist_ok=True)
    run(["cp", "-a", str(project.environments / place.suite), str(place.root)])
    with (place.root / "usr/include/stdio.h").open("a") as header:
        header.write("#define FRIDAY13_CHANGED 1\n")
    make = [package for package in project.packages(place.suite, place.environments)
            if package.part == project.host and package.name == f"make:{project.host}"][0]
    deb = place.debs / place.suite / cached_name(make)
    archive_s = archive_deb(project, place.suite, make)
    # A copy of its own, not a link to the machine's cache.
    deb.unlink(missing_ok=True)
    changed = bytearray(archive_s)
    changed[1000] ^= 1
    deb.write_bytes(bytes(changed))
    left = place.environments / f".{place.suite}.new"
    (left / "usr/share").mkdir(parents=True)
    os.chmod(left / "usr", 0o555)
    commands = [spawn(SHIP + ["run", target, "cmake", "--version"], env=place.env())
                for target in place.targets]
    outputs = [finish(command) for command in commands]
    logs = "\n".join(outputs)
    assert [command.returncode for command in commands] == [0, 0], logs
    return TwoAtOnce(logs, deb, archive_s)


def test_of_two_commands_one_makes_it_again_the_other_waits(
        two_at_once: TwoAtOnce, place: Place, work: Path) -> None:
    lines = two_at_once.logs.splitlines()
    assert len([line for line in lines if line.startswith(
        f"environment {place.name}: made in {place.root}, ")]) == 1
    said = flat(two_at_once.logs)
    assert f"environment {place.name}: waiting for another run that checks or makes it" in said
    assert f"environment {place.name}: reused {place.root}: the archive still serves exactly " \
           "its versions" in said
    assert f"environment {place.name}: removing {place.environments}/.{place.suite}.new, which " \
           "an interrupted run left" in said
    assert f"making it in {place.root}, since these files differ from its packages' (dpkg " \
           "--verify): /usr/include/stdio.h" in said
    assert "FRIDAY13_CHANGED" not in (place.root / "usr/include/stdio.h").read_text()
    log = (work / "acng/log/apt-cacher.log").read_text()
    address = place.mirror["FRIDAY13_MIRROR"].split("/", 3)[3]
    assert f"|{address}/dists/{place.suite}/InRelease" in log


def test_a_changed_cached_package_is_named_and_replaced(two_at_once: TwoAtOnce) -> None:
    deb = two_at_once.changed_deb
    assert f"removed {deb}: not the archive's SHA-256; downloaded again" in \
        two_at_once.logs.splitlines()
    assert deb.read_bytes() == two_at_once.archive_s


def test_the_cache_keeps_what_the_environment_was_made_of(two_at_once: TwoAtOnce,
                                                          place: Place,
                                                          project: Project) -> None:
    made_of = {cached_name(package)
               for package in project.packages(place.suite, place.environments)}
    cached = {path.name for path in (place.debs / place.suite).glob("*.deb")}
    assert cached and cached <= made_of


@pytest.fixture(scope="module")
def unreachable(two_at_once: TwoAtOnce, place: Place) -> Dict[str, str]:
    listed = packages_file(place.root)
    before = listed.read_bytes()
    nowhere = {"FRIDAY13_MIRROR": "http://127.0.0.1:9/debian",
               "FRIDAY13_SECURITY_MIRROR": "http://127.0.0.1:9/debian-security"}
    outputs = {"unreachable": fails(SHIP + ["run", place.targets[0], "true"],
                                    env=place.env(**nowhere))}
    assert listed.read_bytes() == before, "the environment changed"
    outputs["offline"] = run(SHIP + ["run", place.targets[0], "true"],
                             env=place.env(FRIDAY13_OFFLINE="1", **nowhere))
    outputs["again"] = run(SHIP + ["run", place.targets[0], "true"], env=place.env())
    return outputs


def test_an_unreachable_archive_stops_a_command(unreachable: Dict[str, str], place: Place) -> None:
    said = unreachable["unreachable"]
    assert f"environment {place.name}: the archive could not be reached" in flat(said)
    assert "Could not connect to 127.0.0.1:9" in said
    assert "making it" not in said


def test_offline_a_command_runs_unchecked_then_reused_online(unreachable: Dict[str, str],
                                                             place: Place) -> None:
    assert f"used {place.root} offline (FRIDAY13_OFFLINE=1)" in unreachable["offline"]
    assert f"reused {place.root}: the archive still serves exactly its versions" in \
        unreachable["again"]


@pytest.mark.parametrize("script, status", [("exit 7", 7), ("kill -TERM $$", 128 + 15)])
def test_run_exits_with_its_command_s_status(place: Place, script: str, status: int) -> None:
    """A failed command is the command's, not the environment's."""
    command = spawn(SHIP + ["run", place.targets[0], "sh", "-c", script],
                    env=place.env(FRIDAY13_OFFLINE="1"), stdin=subprocess.DEVNULL)
    said = finish(command)
    assert command.returncode == status, said
    assert said.splitlines()[-1] == (f"run: sh -c '{script}' failed (status {status}) in the "
                                     f"environment of {place.targets[0]}")


@pytest.mark.parametrize("program", ["nosuchprogram", "./README.md", "/etc/passwd"])
def test_run_of_a_program_that_the_environment_lacks_exits_127(
        place: Place, program: str) -> None:
    """As a shell's command not found: a name on no directory of PATH, a
    file of the source or of the root that is no program."""
    command = spawn(SHIP + ["run", place.targets[0], program, "--version"],
                    env=place.env(FRIDAY13_OFFLINE="1"), stdin=subprocess.DEVNULL)
    said = finish(command)
    assert command.returncode == 127, said
    assert said.splitlines()[-1].startswith(
        f"run: {program} is no program in the environment of {place.targets[0]}: "), said
    assert "bwrap" not in said, said


def test_a_release_refuses_offline(place: Place) -> None:
    said = fails(SHIP + ["release"], env=place.env(FRIDAY13_OFFLINE="1"))
    assert "a release is made only from environments checked against the archive" in flat(said)


def test_an_ordinary_user_is_told_what_the_machine_lacks(
        users: Callable[[str, bool], User], work: Path, project: Project) -> None:
    """Without a range of subordinate ids, then with one and no newuidmap:
    told each time what to add, and nothing is made."""
    user = users(f"friday13-ci-{os.getpid()}", False)
    # A copy of the source that the user can read, wherever this clone is.
    source = work / "user-source"
    shutil.copytree(SOURCE / "ship", source / "ship")
    shutil.copytree(SOURCE / "cmake", source / "cmake")
    shutil.copy(SOURCE / "CMakeLists.txt", source)
    run(["chmod", "-R", "a+rX", str(work)])
    environments = work / "user-environments"
    build = SHIP + ["build", f"linux-{project.host}"]
    said = fails(user.command(source, build, FRIDAY13_ENVIRONMENTS=str(environments)))
    assert f"{user.name} has no range of 65536 subordinate uids in /etc/subuid: sudo usermod " \
           "--add-subuids" in flat(said)
    assert "nothing was done" in said
    run(["usermod", "--add-subuids", "300000-365535", "--add-subgids", "300000-365535",
         user.name])
    bin = work / "bin"
    bin.mkdir()
    for program in glob.glob("/usr/bin/*") + glob.glob("/bin/*"):
        if Path(program).name not in ("newuidmap", "newgidmap") and \
                not (bin / Path(program).name).exists():
            (bin / Path(program).name).symlink_to(program)
    said = fails(user.command(source, build, FRIDAY13_ENVIRONMENTS=str(environments),
                              PATH=f"{bin}:/usr/sbin:/sbin"))
    assert "newuidmap is missing: sudo apt-get install uidmap" in said
    assert "subordinate" not in said
    assert not environments.exists()


def ranges(name: str) -> List[str]:
    return [line for kind in ("uid", "gid")
            for line in Path(f"/etc/sub{kind}").read_text().splitlines()
            if line.startswith(f"{name}:")]


def test_the_readme_s_line_gives_a_range_only_to_a_user_without_one(
        users: Callable[[str, bool], User], work: Path) -> None:
    """As the user pastes it (its sudo here root's own): a range that no
    other user's overlaps, the same for uids and gids; pasted again, or by
    a user who has one, it changes nothing."""
    sudo = work / "sudo-shim"
    sudo.mkdir()
    (sudo / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    (sudo / "sudo").chmod(0o755)
    line = readme_line("Building for another architecture", r"(grep -qs .*usermod.*)")
    first = users(f"friday13-ci-ids-{os.getpid()}", False)
    second = users(f"friday13-ci-other-{os.getpid()}", True)
    before = ranges(second.name)
    for name in (first.name, first.name, second.name):
        run(["bash", "-c", line], env=environ(USER=name, PATH=f"{sudo}:{os.environ['PATH']}"))
    given = ranges(first.name)
    assert len(given) == 2 and given[0].split(":")[1:] == given[1].split(":")[1:]
    assert given[0].split(":")[2] == "65536"
    assert ranges(second.name) == before
    start = int(given[0].split(":")[1])
    for kind in ("uid", "gid"):
        for other in Path(f"/etc/sub{kind}").read_text().splitlines():
            owner, low, count = other.split(":")
            if owner != first.name:
                assert start + 65536 <= int(low) or int(low) + int(count) <= start, other

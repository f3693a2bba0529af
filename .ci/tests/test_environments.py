"""The build environments as users run them, in a directory of environments
of this module's own: two commands started together in a changed copy of
an environment of the release's (two_at_once.py, made ahead), of which one
names what changed and makes the environment again while the other waits
and then uses it, through apt-cacher-ng as the mirror (FRIDAY13_MIRROR);
the package cache pruned to what the environment was made of; a making
interrupted with SIGINT while it downloads, in environments of its own,
which leaves nothing running or mounted and no half-made root, and keeps
what it downloaded; an unreachable archive, which stops the command and
leaves the environment as it was, and FRIDAY13_OFFLINE=1, which runs in it
unchecked (and which a release refuses); and ordinary users without a
range of subordinate ids or without newuidmap, who are told what to add
before anything is made."""

import dataclasses
import glob
import os
import re
import shutil
import signal
import subprocess
import time
from concurrent.futures import Future
from pathlib import Path
from typing import Callable, Dict, List

import pytest

from accounts import User
from checks import sudo_shim
from processes import GROUPS, end, environ, fails, finish, flat, run, spawn
from ship.tests import printed
from project import SHIP, SOURCE, Project
from ship.environments.environment import cached_name
from ship.environments.root import packages_file
from two_at_once import Place, TwoAtOnce


@pytest.fixture(scope="module")
def two_at_once(two_at_once_ahead: "Future[TwoAtOnce]") -> TwoAtOnce:
    return two_at_once_ahead.result()


@pytest.fixture(scope="module")
def place(two_at_once: TwoAtOnce) -> Place:
    """This module's environments and cache, where two_at_once made the
    environment again."""
    return two_at_once.place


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
    temporary = work / "interrupted-tmp"
    temporary.mkdir()
    log = work / "interrupted.log"
    # Environments and a package cache of its own, where nothing is made yet.
    place = dataclasses.replace(place, environments=work / "interrupted-environments",
                                debs=work / "interrupted-debs")
    debs = place.debs
    status = interrupted(place, place.env(TMPDIR=str(temporary)), log)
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
    assert "newuidmap is missing (uidmap)" in said
    assert "\n  sudo apt-get install --no-install-recommends uidmap\n" in said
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
    sudo = sudo_shim(work)
    # The block's first line, the packages, is test_machine.py's.
    line = printed.block("Building for another architecture",
                         "sudo apt-get install --no-install-recommends git")[1]
    assert line.startswith("grep -qs ") and "usermod" in line, line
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

"""The CI suite's fixtures and hooks; what they use is in plain modules
(processes, servers, project, accounts, checks; rebuilds, clean_systems,
bases, two_at_once and quick_starts for what is made ahead). Run by .ci/run as root; one check
alone (and only what it needs is made):

    /usr/bin/python3 -m pytest .ci/tests -k NAME

How the run orders and overlaps its work: what the checks need is made
once per run, as a session fixture here, and every check takes it from
there. What takes long is made ahead, in threads of the run's own (ahead),
from the moment the first check starts (started): the release, then, once
it is there, the rebuild (rebuilds.py), the clean systems
(clean_systems.py) and the environment that two commands make at once
(two_at_once.py) side by side, and the quick start's reprotests
(quick_starts.py), each a fixture NAME_ahead whose check takes it as
NAME. pytest takes the modules whose checks need none of it first, then
those that need the release, and then the others in the order of AHEAD
(pytest_collection_modifyitems), so that checks run while the rest is
made. Every command a check or a thread
starts ends with the run (processes.end_all), also when a check fails or
the run is interrupted: SIGTERM is taken as SIGINT."""

import dataclasses
import os
import resource
import shutil
import signal
import subprocess
import tempfile
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from types import FrameType
from typing import Any, Callable, Dict, Iterator, List, Optional

import pytest

import clean_systems
import quick_starts
import rebuilds
import two_at_once
from accounts import Certificate, Key, User, make_certificate, make_key, make_user, remove_users
from checks import report
from processes import ACCOUNT, USED, WALL, counted, end_all, run
from project import RELEASE, SHIP, SOURCE, Project, loaded
from servers import Servers
from ship.environments.root import ENVIRONMENT, Package, packages_file


def pytest_runtest_logstart(nodeid: str, location: Any) -> None:
    """What a check runs is counted as its own."""
    ACCOUNT.name = nodeid


def pytest_runtest_logfinish(nodeid: str, location: Any) -> None:
    ACCOUNT.name = "the run"


def pytest_runtest_logreport(report: pytest.TestReport) -> None:
    """A check's wall clock: its setup, call and teardown."""
    WALL[report.nodeid] = WALL.get(report.nodeid, 0.0) + report.duration


def machine_cpu() -> List[float]:
    """The machine's CPU time so far, user (with nice) and system, in
    seconds, from the first line of /proc/stat."""
    fields = [int(field) for field in Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:]]
    ticks = os.sysconf("SC_CLK_TCK")
    return [(fields[0] + fields[1]) / ticks, fields[2] / ticks]


# The machine's CPU time as the suite starts.
STARTED: List[float] = []


def pytest_sessionstart(session: pytest.Session) -> None:
    STARTED[:] = machine_cpu()


def pytest_terminal_summary(terminalreporter: Any) -> None:
    """Each check's and each made-ahead thing's wall clock and CPU time, the
    most CPU first, and the run's own. A command's time counts where it
    reaches its caller's wait4: not that of what runs in bubblewrap's PID
    namespace (an environment's commands), which bwrap does not pass on;
    the machine's, which the summary ends with, has it all."""
    write = terminalreporter.write_line
    write("wall s   user s  system s  check (or what is made ahead), without bubblewrap's")
    for name in sorted(set(WALL) | set(USED), key=lambda n: -sum(USED.get(n, [0.0, 0.0]))):
        user, system = USED.get(name, [0.0, 0.0])
        write(f"{WALL.get(name, 0.0):6.1f} {user:8.1f} {system:9.1f}  {name}")
    children, own = (resource.getrusage(who) for who in (resource.RUSAGE_CHILDREN,
                                                         resource.RUSAGE_SELF))
    write(f"CPU time of the run's processes, without bubblewrap's: user "
          f"{children.ru_utime + own.ru_utime:.0f} s, system "
          f"{children.ru_stime + own.ru_stime:.0f} s")
    if STARTED:
        user, system = (now - then for now, then in zip(machine_cpu(), STARTED))
        write(f"CPU time of the machine during the suite: user {user:.0f} s, system "
              f"{system:.0f} s")


def terminated(number: int, frame: Optional[FrameType]) -> None:
    """SIGTERM ends the run as Ctrl-C does: every fixture's teardown runs."""
    raise KeyboardInterrupt


def pytest_configure(config: pytest.Config) -> None:
    signal.signal(signal.SIGTERM, terminated)


@pytest.fixture(scope="session", autouse=True)
def no_process_left() -> Iterator[None]:
    yield
    end_all()


@pytest.fixture(scope="session")
def servers() -> Iterator[Servers]:
    started = Servers()
    yield started
    started.stop()


@pytest.fixture(scope="session")
def project() -> Project:
    return loaded()


@pytest.fixture(scope="session")
def work() -> Iterator[Path]:
    """The run's own directory, which goes with it: the clean systems alone
    are gigabytes."""
    directory = Path(tempfile.mkdtemp(prefix="friday13-ci."))
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="session")
def key(work: Path) -> Iterator[Key]:
    made = make_key(work)
    yield made
    # Its agent: commands no longer start once the run ends.
    subprocess.run(["gpgconf", "--kill", "all"], env=made.env(), check=False)


@pytest.fixture(scope="session")
def certificate(work: Path) -> Certificate:
    return make_certificate(work)


@pytest.fixture(scope="session")
def users() -> Iterator[Callable[[str, bool], User]]:
    """Makes ordinary users, with a range of subordinate ids or none; each
    goes with every process it started."""
    made: List[str] = []

    def make(name: str, subordinate: bool) -> User:
        made.append(name)
        return make_user(name, subordinate)

    yield make
    remove_users(made)


@pytest.fixture(scope="session")
def ahead(work: Path, key: Key, certificate: Certificate, servers: Servers,
          users: Callable[[str, bool], User]) -> Iterator[ThreadPoolExecutor]:
    """The threads that make things ahead. They use the run's directory,
    key, servers and users, which therefore go only after them: once the
    checks end, however they end, every command still running ends, and
    the threads with it."""
    # A thread for each of AHEAD, and for each reprotest.
    pool = ThreadPoolExecutor(max_workers=len(AHEAD) + len(quick_starts.BUILDS),
                              thread_name_prefix="ahead")
    try:
        yield pool
    finally:
        end_all()
        pool.shutdown(wait=True, cancel_futures=True)


def make_release(key: Key, certificate: Certificate) -> Path:
    """The release, signed with gpg and Authenticode, as root makes it, with
    its inputs kept: build/release/, and build/release-inputs/ beside it."""
    os.umask(0o022)
    output = run(SHIP + ["release", "--keep-inputs"], env={**key.env(), **certificate.env()})
    (SOURCE / "build/ci").mkdir(parents=True, exist_ok=True)
    (SOURCE / "build/ci/release.log").write_text(output)
    return RELEASE


@pytest.fixture(scope="session")
def release_ahead(ahead: ThreadPoolExecutor, key: Key, certificate: Certificate
                  ) -> "Future[Path]":
    return ahead.submit(counted("made ahead: the release", make_release), key, certificate)


@pytest.fixture(scope="session")
def release(release_ahead: "Future[Path]") -> Path:
    return release_ahead.result()


@pytest.fixture(scope="session")
def rebuild_ahead(ahead: ThreadPoolExecutor, release_ahead: "Future[Path]", project: Project,
                  key: Key, users: Callable[[str, bool], User], work: Path
                  ) -> "Future[rebuilds.Rebuild]":
    return ahead.submit(counted("made ahead: the rebuild", rebuilds.make), release_ahead,
                        project, key, users, work)


@pytest.fixture(scope="session")
def rebuild(rebuild_ahead: "Future[rebuilds.Rebuild]") -> rebuilds.Rebuild:
    return rebuild_ahead.result()


@pytest.fixture(scope="session")
def outcomes_ahead(ahead: ThreadPoolExecutor, release_ahead: "Future[Path]", project: Project,
                   key: Key, work: Path, servers: Servers
                   ) -> "Future[Dict[str, clean_systems.Outcome]]":
    return ahead.submit(counted("made ahead: the clean systems", clean_systems.outcomes),
                        release_ahead, project, key, work, servers)


@pytest.fixture(scope="session")
def outcomes(outcomes_ahead: "Future[Dict[str, clean_systems.Outcome]]"
             ) -> Dict[str, clean_systems.Outcome]:
    return outcomes_ahead.result()


@pytest.fixture(scope="session")
def moved_on(release: Path, project: Project, work: Path) -> Project:
    """The project as the checks of the release see it once Debian's archive
    has moved on while the run goes on and a later command has made every
    root again: each package of each root's list a version newer. The
    checks compare the release with what it was made from, so they pass
    with this as with the project."""
    environments = work / "moved-on"
    for release_ in project.tables.releases:
        listed = packages_file(environments / release_.name)
        listed.parent.mkdir(parents=True)
        listed.write_text("".join(
            Package(package.part, package.name, f"{package.version}+moved1",
                    package.source).listed() + "\n"
            for package in project.packages(release_.name)))
        described = ENVIRONMENT.relative_to("/")
        shutil.copy(project.environments / release_.name / described,
                    environments / release_.name / described)
    return dataclasses.replace(project, environments=environments)


@pytest.fixture(scope="session")
def expected_report(release: Path, project: Project) -> str:
    return report(project)


@pytest.fixture(scope="session")
def two_at_once_ahead(ahead: ThreadPoolExecutor, release_ahead: "Future[Path]", project: Project,
                      work: Path, servers: Servers) -> "Future[two_at_once.TwoAtOnce]":
    return ahead.submit(counted("made ahead: two commands at once in an environment",
                                two_at_once.make), release_ahead, project, work, servers)


@pytest.fixture(scope="session")
def quick_starts_ahead(ahead: ThreadPoolExecutor, work: Path) -> "Dict[str, Future[None]]":
    """Each build type's reprotest, all side by side; none where reprotest
    cannot run."""
    if quick_starts.missing():
        return {}
    return {build: ahead.submit(counted(f"made ahead: the quick start under reprotest, {build}",
                                        quick_starts.reprotest), work, build)
            for build in quick_starts.BUILDS}


# What is made ahead, in the order it is started: a check that needs it
# takes it through the fixture of the same name without "_ahead", or, where
# it is a future for each of its checks, as it is.
AHEAD = ("release_ahead", "two_at_once_ahead", "rebuild_ahead", "outcomes_ahead",
         "quick_starts_ahead")


def fixtures(item: pytest.Item) -> List[str]:
    """The fixtures that a check needs, and those that they need."""
    return list(item.fixturenames) if isinstance(item, pytest.Function) else []


@pytest.fixture(scope="session", autouse=True)
def started(request: pytest.FixtureRequest) -> None:
    """Starts, as the first check starts, what the checks of this run will
    need of what is made ahead."""
    needed = {name for item in request.session.items for name in fixtures(item)}
    for name in AHEAD:
        if name in needed:
            request.getfixturevalue(name)


def pytest_collection_modifyitems(items: List[pytest.Item]) -> None:
    """The modules of checks that need nothing made ahead first, those that
    wait for what is made after the release last; each module's checks stay
    together, in their order."""
    def waits(item: pytest.Item) -> int:
        return max([AHEAD.index(name) + 1 for name in fixtures(item) if name in AHEAD] + [0])

    modules: Dict[str, int] = {}
    for item in items:
        module = item.nodeid.split("::")[0]
        modules[module] = max(modules.get(module, 0), waits(item))
    items.sort(key=lambda item: modules[item.nodeid.split("::")[0]])

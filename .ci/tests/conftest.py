"""The CI suite's fixtures: what the checks need is made once per run (the
release, its repositories, the rebuild, the clean systems) and every check
takes it from here. What takes long is made ahead, in threads of the run's
own, from the moment the first check starts: the release, then at once the
rebuild (rebuilds.py) and the clean systems (clean_systems.py); the checks
that need none of it run meanwhile, and those that wait for it last. Run
by .ci/run as root; one check alone (and only what it needs is made):

    /usr/bin/python3 -m pytest .ci/tests -k NAME
"""

import io
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from types import FrameType
from typing import (TYPE_CHECKING, Callable, Dict, Iterator, List, Mapping, Optional, Sequence,
                    Set)

import pytest

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE))

from ship import archive, config  # noqa: E402
from ship.tables import Downloads, Tables, load, version  # noqa: E402
from ship.root import Package, host_arch, packages_in  # noqa: E402

if TYPE_CHECKING:
    import clean_systems
    import rebuilds

SHIP = ["/usr/bin/python3", "-m", "ship"]
RELEASE = SOURCE / "build/release"
INPUTS = SOURCE / "build/release-inputs"
# Tests that skip by design: stdbuf and valgrind reach neither a statically
# linked program nor, under qemu, any program.
BY_DESIGN = (r"(Stdout/ReportWriteFailure\.IsAnErrorNotASuccess/full_line_buffered"
             r"|Memcheck/UnderValgrind\..*)")
NATIVE_SKIPS = rf"^static\.{BY_DESIGN}$"
EMULATED_SKIPS = rf"^(static\.)?{BY_DESIGN}$"
FULL_DISK = "friday13: write error: No space left on device\n"


def terminated(number: int, frame: Optional[FrameType]) -> None:
    """SIGTERM ends the run as Ctrl-C does: every fixture's teardown runs."""
    raise KeyboardInterrupt


def pytest_configure(config: pytest.Config) -> None:
    signal.signal(signal.SIGTERM, terminated)


# What starts a command that mounts (a chroot's /proc, /dev), in a mount and
# PID namespace of its own: its mounts and processes go with it, however it
# ends, even killed before it could unmount.
ALONE = ("unshare", "--mount", "--pid", "--fork", "--kill-child")
# The process groups that the checks started and that have not ended.
GROUPS: Set[int] = set()
# How long a group that is told to end may take to clean up, in seconds.
ENDING_TIME = 60
# Set once the run ends, under STARTING: no command starts after it.
ENDING = threading.Event()
STARTING = threading.Lock()


def spawn(command: Sequence[str], *, cwd: Path = SOURCE, env: Optional[Mapping[str, str]] = None,
          stdin: Optional[int] = None) -> "subprocess.Popen[str]":
    """Starts command in a process group of its own, its output, standard
    error with it, to be read by finish(): all it starts, finish() or the
    end of the run ends with it."""
    with STARTING:
        if ENDING.is_set():
            raise RuntimeError(f"the run is ending: {' '.join(command)} was not started")
        process = subprocess.Popen(list(command), cwd=cwd,
                                   env=None if env is None else dict(env), stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   errors="replace", start_new_session=True)
        GROUPS.add(process.pid)
    return process


def running(group: int) -> bool:
    """Whether a process of the group still runs: one that has ended but is
    not yet reaped (a zombie) does not."""
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            # The fields after the command's name: state, parent, group.
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == group:
            return True
    return False


def end(group: int) -> None:
    """Ends a process group: SIGTERM, time to remove what it made (a half-made
    root is gigabytes), and SIGKILL for what is left after ENDING_TIME."""
    try:
        os.killpg(group, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + ENDING_TIME
    while running(group) and time.monotonic() < deadline:
        time.sleep(0.2)
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass
    GROUPS.discard(group)


def finish(process: "subprocess.Popen[str]", stdin: Optional[str] = None) -> str:
    """The output of a process started by spawn(), once it ended; when the
    wait is interrupted, the process and all it started end too."""
    try:
        output = process.communicate(stdin)[0]
    except BaseException:
        end(process.pid)
        raise
    GROUPS.discard(process.pid)
    return output


def end_all() -> None:
    """Ends every command that the checks started, and lets none start."""
    with STARTING:
        ENDING.set()
    for group in list(GROUPS):
        end(group)


@pytest.fixture(scope="session", autouse=True)
def no_process_left() -> Iterator[None]:
    yield
    end_all()


def run(command: Sequence[str], *, cwd: Path = SOURCE, env: Optional[Mapping[str, str]] = None,
        check: bool = True, stdin: Optional[str] = None) -> str:
    """Runs command and returns its output, standard error with it; when
    check and it fails, the failure shows the output."""
    process = spawn(command, cwd=cwd, env=env,
                    stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL)
    output = finish(process, stdin)
    if check and process.returncode != 0:
        pytest.fail(f"{' '.join(command)} failed (status {process.returncode}):\n"
                    f"{output[-8000:]}", pytrace=False)
    return output


def fails(command: Sequence[str], *, cwd: Path = SOURCE,
          env: Optional[Mapping[str, str]] = None) -> str:
    """The output of a command that must fail."""
    process = spawn(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL)
    output = finish(process)
    assert process.returncode != 0, f"{' '.join(command)} succeeded:\n{output[-4000:]}"
    return output


def flat(text: str) -> str:
    """Text with its runs of spaces and lines as one space, for a message
    that a terminal's width may wrap."""
    return " ".join(text.split())


def environ(**variables: str) -> Dict[str, str]:
    return {**os.environ, **variables}


def free_port() -> int:
    """A free port of 127.0.0.1 below 32768 (apt-cacher-ng binds no port
    above)."""
    for _ in range(100):
        port = 20000 + secrets.randbelow(12768)
        try:
            socket.create_server(("127.0.0.1", port)).close()
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


def wait_for_port(port: int, process: "subprocess.Popen[bytes]", what: str) -> None:
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if process.poll() is not None:
                break
            time.sleep(0.1)
    pytest.fail(f"{what} did not start on 127.0.0.1:{port}", pytrace=False)


class Servers:
    """The servers the checks start, on 127.0.0.1, stopped at the end."""

    def __init__(self) -> None:
        self.processes: List["subprocess.Popen[bytes]"] = []

    def http(self, directory: Path) -> int:
        port = free_port()
        process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
             str(directory), str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for_port(port, process, "http.server")
        return port

    def apt_cacher(self, directory: Path) -> int:
        """Debian's apt-cacher-ng, with its cache and log in directory. Its
        stock configuration remaps Debian's archive to mirrors of its own
        choice: this one passes every request on to the address asked for."""
        (directory / "cache").mkdir(parents=True)
        (directory / "log").mkdir()
        port = free_port()
        (directory / "acng.conf").write_text("".join(f"{line}\n" for line in (
            f"CacheDir: {directory}/cache", f"LogDir: {directory}/log",
            "SupportDir: /usr/lib/apt-cacher-ng", f"Port: {port}", "BindAddress: 127.0.0.1",
            "ForeGround: 1", f"PidFile: {directory}/pid")))
        with (directory / "log/stdout.log").open("wb") as log:
            process = subprocess.Popen(["apt-cacher-ng", "-c", str(directory)], stdout=log,
                                       stderr=subprocess.STDOUT)
        self.processes.append(process)
        wait_for_port(port, process, "apt-cacher-ng")
        return port

    def stop(self) -> None:
        for process in self.processes:
            process.terminate()
            process.wait()


@pytest.fixture(scope="session")
def servers() -> Iterator[Servers]:
    started = Servers()
    yield started
    started.stop()


@dataclass(frozen=True)
class Project:
    """What the project knows, from the machinery's own modules."""
    tables: Tables
    version: str
    host: str
    downloads: Downloads
    environments: Path
    archive: archive.Archive

    def files(self, what: str, **names: str) -> List[str]:
        return list(self.downloads.files(what, self.version, **names))

    def one(self, what: str) -> str:
        return self.downloads.one(what, self.version)

    def deb(self, arch: str) -> str:
        return self.files(f"linux-{arch}")[0]

    def tarball(self, arch: str) -> str:
        return self.files(f"linux-{arch}")[1]

    def rpm(self, arch: str, version: Optional[str] = None) -> str:
        """The rpm of arch (Debian's name), of this version or another."""
        return self.downloads.files("rpm", version or self.version,
                                    arch=self.tables.architecture(arch).rpm)[0]

    def packages(self, suite: str, environments: Optional[Path] = None) -> List[Package]:
        root = (environments or self.environments) / suite
        return packages_in(root)

    def package(self, suite: str, part: str, name: str) -> str:
        """The version of a package of a part of an environment."""
        found = [package.version for package in self.packages(suite)
                 if package.part == part and package.name == name]
        assert len(found) == 1, f"{name} of {part} in {suite}: {found}"
        return found[0]

    def multiarch(self, arch: str) -> str:
        return run(["dpkg-architecture", f"-a{arch}", "-qDEB_HOST_MULTIARCH"]).split()[-1]


@pytest.fixture(scope="session")
def project() -> Project:
    loaded = load()
    return Project(loaded, version(), host_arch(), loaded.downloads,
                   config.load().environments, archive.find())


@pytest.fixture(scope="session")
def work() -> Iterator[Path]:
    """The run's own directory, which goes with it: the clean systems alone
    are gigabytes."""
    directory = Path(tempfile.mkdtemp(prefix="friday13-ci."))
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@dataclass(frozen=True)
class Key:
    """The release's throwaway signing key, in a keyring of its own, with
    its secret part exported for the other users of the run."""
    home: Path
    name: str
    public: Path
    secret: Path

    def env(self) -> Dict[str, str]:
        return environ(GNUPGHOME=str(self.home), FRIDAY13_SIGNING_KEY=self.name)


@pytest.fixture(scope="session")
def key(work: Path) -> Iterator[Key]:
    home = work / "gnupg"
    home.mkdir(mode=0o700)
    made = Key(home, "friday13 CI", work / "public.gpg", work / "secret.asc")
    env = made.env()
    run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
         "friday13 CI <ci@friday13.invalid>", "ed25519", "sign", "never"], env=env)
    made.public.write_bytes(subprocess.run(["gpg", "--batch", "--export", made.name], env=env,
                                           stdout=subprocess.PIPE, check=True).stdout)
    made.secret.write_bytes(subprocess.run(
        ["gpg", "--batch", "--armor", "--export-secret-keys", made.name], env=env,
        stdout=subprocess.PIPE, check=True).stdout)
    yield made
    subprocess.run(["gpgconf", "--kill", "all"], env=env, check=False)


@pytest.fixture(scope="session")
def ahead(work: Path, key: Key, servers: "Servers", users: Callable[[str, bool], "User"]
          ) -> Iterator[ThreadPoolExecutor]:
    """The threads that make things ahead. They use the run's directory,
    key, servers and users, which therefore go only after them: once the
    checks end, however they end, every command still running ends, and
    the threads with it."""
    pool = ThreadPoolExecutor(max_workers=4, thread_name_prefix="ahead")
    try:
        yield pool
    finally:
        end_all()
        pool.shutdown(wait=True, cancel_futures=True)


def make_release(key: Key) -> Path:
    """The release, signed, as root makes it, with its inputs kept:
    build/release/, and build/release-inputs/ beside it."""
    os.umask(0o022)
    output = run(SHIP + ["release", "--keep-inputs"], env=key.env())
    (SOURCE / "build/ci").mkdir(parents=True, exist_ok=True)
    (SOURCE / "build/ci/release.log").write_text(output)
    return RELEASE


@pytest.fixture(scope="session")
def release_ahead(ahead: ThreadPoolExecutor, key: Key) -> "Future[Path]":
    return ahead.submit(make_release, key)


@pytest.fixture(scope="session")
def release(release_ahead: "Future[Path]") -> Path:
    return release_ahead.result()


@pytest.fixture(scope="session")
def rebuild_ahead(ahead: ThreadPoolExecutor, release_ahead: "Future[Path]", project: "Project",
                  key: Key, users: Callable[[str, bool], "User"], work: Path
                  ) -> "Future[rebuilds.Rebuild]":
    import rebuilds

    return ahead.submit(rebuilds.make, release_ahead, project, key, users, work)


@pytest.fixture(scope="session")
def rebuild(rebuild_ahead: "Future[rebuilds.Rebuild]") -> "rebuilds.Rebuild":
    return rebuild_ahead.result()


@pytest.fixture(scope="session")
def outcomes_ahead(ahead: ThreadPoolExecutor, release_ahead: "Future[Path]", project: "Project",
                   key: Key, work: Path, servers: "Servers"
                   ) -> "Future[Dict[str, clean_systems.Outcome]]":
    import clean_systems

    return ahead.submit(clean_systems.outcomes, release_ahead, project, key, work, servers)


@pytest.fixture(scope="session")
def outcomes(outcomes_ahead: "Future[Dict[str, clean_systems.Outcome]]"
             ) -> "Dict[str, clean_systems.Outcome]":
    return outcomes_ahead.result()


# What is made ahead, in the order it is started: a check that needs it
# takes it through the fixture of the same name without "_ahead".
AHEAD = ("release_ahead", "rebuild_ahead", "outcomes_ahead")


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


def report(project: "Project") -> str:
    """The report as this machine's own tested program (of the release's
    linux-HOST build) writes it."""
    return run([str(SOURCE / f"build/linux-{project.host}/friday13")])


@pytest.fixture(scope="session")
def expected_report(release: Path, project: "Project") -> str:
    return report(project)


def runs_natively(arch: str) -> bool:
    """Whether this machine's kernel runs programs of arch (i386 on amd64)."""
    return subprocess.run(["arch-test", "-n", arch], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode == 0


def report_and_full_disk(command: Sequence[str], expected: str) -> None:
    """The command, a program with whatever starts it, prints the expected
    report and, on a full disk, gives status 1 and the one line."""
    assert run(command) == expected
    with open("/dev/full", "w") as full:
        done = subprocess.run(list(command), stdout=full, stderr=subprocess.PIPE, text=True,
                              check=False)
    assert (done.returncode, done.stderr) == (1, FULL_DISK)


def skipped(junit: Path, allowed: str = "^$") -> List[str]:
    """The tests that ctest's JUnit report shows skipped, but those that the
    regular expression allows."""
    import re
    import xml.etree.ElementTree as ElementTree

    names = [case.get("name", "") for case in ElementTree.parse(junit).iter("testcase")
             if case.get("status") in ("notrun", "disabled")
             or case.find("skipped") is not None]
    return [name for name in names if not re.match(allowed, name)]


@dataclass
class User:
    name: str
    home: Path

    def command(self, directory: Path, command: Sequence[str], **variables: str) -> List[str]:
        """The command as this user, in directory, under umask 077, with only
        the variables named."""
        settings = [f"HOME={self.home}", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"]
        settings += [f"{name}={value}" for name, value in variables.items()]
        return ["runuser", "-u", self.name, "--", "env", "-i", "-C", str(directory), *settings,
                "bash", "-c", 'umask 077 && exec "$@"', "as_user", *command]


@pytest.fixture(scope="session")
def users() -> Iterator[Callable[[str, bool], User]]:
    """Makes ordinary users, with a range of subordinate ids or none; each
    goes with every process it started (gpg's agent outlives its command),
    which userdel would refuse it for."""
    made: List[str] = []

    def make(name: str, subordinate: bool) -> User:
        run(["useradd", "--create-home", "--shell", "/bin/bash", name])
        made.append(name)
        for kind in ("uid", "gid"):
            path = Path(f"/etc/sub{kind}")
            lines = path.read_text().splitlines() if path.exists() else []
            path.write_text("".join(f"{line}\n" for line in lines
                                    if not line.startswith(f"{name}:")))
        if subordinate:
            run(["usermod", "--add-subuids", "300000-365535", "--add-subgids", "300000-365535",
                 name])
        return User(name, Path(pwd.getpwnam(name).pw_dir))

    yield make
    for name in reversed(made):
        subprocess.run(["pkill", "-KILL", "-u", name], check=False)
        while subprocess.run(["pgrep", "-u", name], stdout=subprocess.DEVNULL,
                             check=False).returncode == 0:
            time.sleep(0.1)
        subprocess.run(["userdel", "--remove", name], stderr=subprocess.DEVNULL, check=False)


def lintian_clean(deb: Path) -> None:
    """lintian finds nothing in the .deb: its tags are its standard output
    (as root, it warns on standard error that it should not be)."""
    done = subprocess.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                           str(deb)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False)
    assert (done.returncode, done.stdout) == (0, ""), done.stdout + done.stderr


def deb_files(deb: Path) -> List[str]:
    """The paths that a .deb installs."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE,
                          check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        names = [name.removeprefix(".").rstrip("/") for name in archive.getnames()]
    return [name for name in names if name]


def shared_directory(path: str) -> bool:
    """A directory that a package shares with others, left by a purge."""
    return path in ("/usr", "/usr/bin", "/usr/share", "/usr/share/doc", "/usr/share/man",
                    "/usr/share/man/man1")

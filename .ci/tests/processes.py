"""The commands that the checks run: each in a process group of its own,
ended with the check or the run however they end (ALONE for one that
mounts), its output read whole; run() and fails() for a command that must
succeed or fail."""

import os
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Set, TypeVar

import pytest

from project import SOURCE

# What starts a command that mounts (a chroot's /proc, /dev), in a mount and
# PID namespace of its own: its mounts and processes go with it, however it
# ends, even killed before it could unmount.
ALONE = ("unshare", "--mount", "--pid", "--fork", "--kill-child")
# What runs a made-ahead command that the run waits for least, behind the
# release and its rebuild, which it waits for longest.
BEHIND = ("nice", "-n", "10")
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
    """The output of a process started by spawn(), once it ended, its CPU
    time counted; when the wait is interrupted, the process and all it
    started end too."""
    try:
        writer = threading.Thread(target=feed, args=(process, stdin))
        writer.start()
        output = process.stdout.read() if process.stdout else ""
        writer.join()
        # wait4, not Popen's wait, for what the process and the children it
        # waited for used.
        _, status, usage = os.wait4(process.pid, 0)
    except BaseException:
        end(process.pid)
        raise
    process.returncode = os.waitstatus_to_exitcode(status)
    count(usage.ru_utime, usage.ru_stime)
    GROUPS.discard(process.pid)
    return output


def feed(process: "subprocess.Popen[str]", stdin: Optional[str]) -> None:
    if process.stdin:
        if stdin is not None:
            process.stdin.write(stdin)
        process.stdin.close()


# The CPU time, user and system, in seconds, of the commands that each
# check and each thing made ahead ran, by the name that its thread gives
# (ACCOUNT.name: a check's id, or what it makes ahead).
USED: Dict[str, List[float]] = {}
# And the wall clock of each, in seconds.
WALL: Dict[str, float] = {}
ACCOUNT = threading.local()
COUNTING = threading.Lock()


Result = TypeVar("Result")


def counted(name: str, function: Callable[..., Result]) -> Callable[..., Result]:
    """function, to run in another thread, the CPU time of what it runs
    counted as name's (by default, its caller's), and its wall clock in
    WALL."""
    name = name or getattr(ACCOUNT, "name", "the run")

    def as_named(*arguments: Any) -> Result:
        ACCOUNT.name = name
        start = time.monotonic()
        try:
            return function(*arguments)
        finally:
            with COUNTING:
                WALL[name] = WALL.get(name, 0.0) + time.monotonic() - start
    return as_named


def count(user: float, system: float) -> None:
    with COUNTING:
        used = USED.setdefault(getattr(ACCOUNT, "name", "the run"), [0.0, 0.0])
        used[0] += user
        used[1] += system


def end_all() -> None:
    """Ends every command that the checks started, and lets none start."""
    with STARTING:
        ENDING.set()
    for group in list(GROUPS):
        end(group)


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

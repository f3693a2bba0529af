"""Running other programs, the one way the machinery does: their results
are exit statuses and files, their answers read only in machine-readable
forms. A failure is a fault that names the command, its status or signal
and, where its output went to a log, the log. With FRIDAY13_DEBUG=1 (or
--debug) each command is printed first, as a shell would take it."""

import os
import shlex
import signal
import subprocess
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Set, Union

from ship import settings
from ship.log import die, say

Input = Union[None, int, IO[bytes], bytes]
DEVNULL = subprocess.DEVNULL
# The commands running now, which stop() ends; once stopped, none starts.
RUNNING: Set["subprocess.Popen[bytes]"] = set()
# Those of them that lead a session of their own, which stop() ends as a
# terminal's Ctrl-C would reach them: SIGINT to the whole session.
SESSIONS: Set["subprocess.Popen[bytes]"] = set()
STOPPED = threading.Event()
STARTING = threading.Lock()


# Whether each command is printed first: FRIDAY13_DEBUG=1, or --debug.
DEBUG = [settings.value(os.environ, "FRIDAY13_DEBUG") == "1"]


def plain() -> Dict[str, str]:
    """The explicit environment of a program that needs only to be found:
    the caller's PATH, the C locale and UTC."""
    return {"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": "C", "TZ": "UTC"}


def debugging() -> bool:
    return DEBUG[0]


def how(status: int) -> str:
    """A status as subprocess gives it: a signal's is negative."""
    if status < 0:
        return f"signal {signal.Signals(-status).name}"
    return f"status {status}"


def _start(command: Sequence[str], what: str, **options: object) -> "subprocess.Popen[bytes]":
    if debugging():
        say(f"+ {shlex.join(command)}")
    with STARTING:
        if STOPPED.is_set():
            die(f"{what}: not started, since another command failed")
        try:
            process: "subprocess.Popen[bytes]" = subprocess.Popen(  # type: ignore[call-overload]
                list(command), **options)
        except OSError as error:
            die(f"{what}: {command[0]} could not be run: {error.strerror}")
        RUNNING.add(process)
        if options.get("start_new_session"):
            SESSIONS.add(process)
    return process


def _wait(process: "subprocess.Popen[bytes]") -> int:
    try:
        return process.wait()
    finally:
        RUNNING.discard(process)
        SESSIONS.discard(process)


def stop() -> None:
    """Ends every command that is running (told with SIGTERM, or a session's
    with SIGINT), and waits for them."""
    with STARTING:
        STOPPED.set()
        for process in list(RUNNING):
            if process in SESSIONS:
                os.killpg(process.pid, signal.SIGINT)
            else:
                process.terminate()
    for process in list(RUNNING):
        _wait(process)


def _check(command: Sequence[str], status: int, what: str, where: str) -> None:
    """A command that failed is a fault; one that Ctrl-C (SIGINT, which the
    terminal sends to all of the run) ended, an interrupt of the run."""
    if status == -signal.SIGINT:
        raise KeyboardInterrupt
    if status != 0:
        die(f"{what}: {shlex.join(command)} failed ({how(status)}){where}")


def run(command: Sequence[str], *, what: str, cwd: Optional[Path] = None,
        env: Optional[Mapping[str, str]] = None, log: Optional[Path] = None,
        stdin: Input = None, shown: Optional[Sequence[str]] = None) -> None:
    """Runs command, its output the caller's or, with log, in that file; a
    failure is a fault that says what failed (what) and how, naming the
    command as shown (by default, all of it)."""
    if log is None:
        process = _start(command, what, cwd=cwd, env=env, stdin=_stdin(stdin))
        _communicate(process, stdin)
        _check(shown or command, _wait(process), what, ", as said above")
        return
    with log.open("wb") as file:
        process = _start(command, what, cwd=cwd, env=env, stdin=_stdin(stdin), stdout=file,
                         stderr=subprocess.STDOUT)
        _communicate(process, stdin)
        code = _wait(process)
    _check(shown or command, code, what, f"; its output is in {log}")


def _stdin(stdin: Input) -> object:
    return subprocess.PIPE if isinstance(stdin, bytes) else stdin


def _communicate(process: "subprocess.Popen[bytes]", stdin: Input) -> None:
    if isinstance(stdin, bytes):
        process.communicate(stdin)


def output(command: Sequence[str], *, what: str, cwd: Optional[Path] = None,
           env: Optional[Mapping[str, str]] = None, stdin: Input = None,
           errors: bool = False) -> str:
    """The standard output of command, which must succeed; with errors, its
    standard error too, which the fault then shows."""
    return data(command, what=what, cwd=cwd, env=env, stdin=stdin, errors=errors).decode()


def data(command: Sequence[str], *, what: str, cwd: Optional[Path] = None,
         env: Optional[Mapping[str, str]] = None, stdin: Input = None,
         errors: bool = False) -> bytes:
    """The standard output of command, as bytes."""
    process = _start(command, what, cwd=cwd, env=env, stdin=_stdin(stdin),
                     stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT if errors else None)
    out, _ = process.communicate(stdin if isinstance(stdin, bytes) else None)
    _check(command, _wait(process), what,
           f":\n{out.decode(errors='replace')}" if errors else ", as said above")
    return bytes(out)


def status(command: Sequence[str], *, what: str, cwd: Optional[Path] = None,
           env: Optional[Mapping[str, str]] = None, stdout: Optional[IO[str]] = None) -> int:
    """Runs command, whose output is the caller's (or goes to stdout), and
    returns its status (128 + N for the signal N), whatever it is."""
    process = _start(command, what, cwd=cwd, env=env, stdout=stdout)
    code = _wait(process)
    return 128 - code if code < 0 else code


@dataclass(frozen=True)
class Done:
    """How a command ended, and what it wrote."""
    status: int
    stdout: str
    stderr: str


def result(command: Sequence[str], *, what: str, cwd: Optional[Path] = None,
           env: Optional[Mapping[str, str]] = None, merged: bool = False,
           quiet: bool = False) -> Done:
    """Runs command for its status and output, whatever the status, for a
    caller that tells success from failure itself: standard error in
    stderr, or with merged in stdout, or with quiet nowhere."""
    errors = subprocess.STDOUT if merged else subprocess.DEVNULL if quiet else subprocess.PIPE
    process = _start(command, what, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=errors)
    out, err = process.communicate()
    code = _wait(process)
    return Done(code, out.decode(errors="replace"),
                "" if err is None else err.decode(errors="replace"))


@dataclass(frozen=True)
class Relay:
    """How a pipeline's first command is run: its standard error, and the
    second's, to a log, in a session of its own (away from the terminal's
    Ctrl-C, which the caller handles), the bytes it passes on counted as
    they go (counted), and what is done before it ends when the caller is
    interrupted."""
    log: Path
    counted: Callable[[int], None]
    interrupted: Callable[[], None]


def pipeline(first: Sequence[str], second: Sequence[str], *, what: str,
             env: Optional[Mapping[str, str]] = None,
             relay: Optional[Relay] = None) -> List[int]:
    """Runs first | second, the output of second the caller's; both
    statuses. Should the caller stop, first ends too."""
    if relay is None:
        source = _start(first, what, stdout=subprocess.PIPE, env=env)
    else:
        # Both append: neither writes over what the other said.
        relay.log.write_bytes(b"")
        with relay.log.open("ab") as log:
            source = _start(first, what, stdout=subprocess.PIPE, stderr=log, env=env,
                            start_new_session=True)
    try:
        assert source.stdout is not None
        if relay is None:
            sink = _start(second, what, stdin=source.stdout)
            source.stdout.close()
        else:
            with relay.log.open("ab") as log:
                sink = _start(second, what, stdin=subprocess.PIPE, stderr=log)
            _pass_on(source, sink, relay.counted)
        return [_wait(source), _wait(sink)]
    except KeyboardInterrupt:
        if relay is not None:
            relay.interrupted()
        raise
    finally:
        if source.poll() is None:
            if relay is None:
                source.terminate()
            else:
                # Its session, as a terminal's Ctrl-C would reach it.
                os.killpg(source.pid, signal.SIGINT)
            _wait(source)


def _pass_on(source: "subprocess.Popen[bytes]", sink: "subprocess.Popen[bytes]",
             counted: Callable[[int], None]) -> None:
    """What source writes, written to sink, its bytes counted."""
    assert source.stdout is not None and sink.stdin is not None
    total = 0
    try:
        while chunk := source.stdout.read(1 << 20):
            sink.stdin.write(chunk)
            total += len(chunk)
            counted(total)
    except BrokenPipeError:
        pass
    finally:
        source.stdout.close()
        try:
            sink.stdin.close()
        except BrokenPipeError:
            pass


def pipe(first: Sequence[str], second: Sequence[str], *, what: str) -> str:
    """Runs first | second, both of which must succeed; the standard output
    of second."""
    source = _start(first, what, stdout=subprocess.PIPE)
    sink = _start(second, what, stdin=source.stdout, stdout=subprocess.PIPE)
    assert source.stdout is not None
    source.stdout.close()
    out, _ = sink.communicate()
    statuses: List[int] = [_wait(source), _wait(sink)]
    if statuses != [0, 0]:
        die(f"{what}: {shlex.join(first)} | {shlex.join(second)} failed "
            f"({', '.join(how(code) for code in statuses)})")
    return out.decode()


@contextmanager
def timed(what: str) -> Iterator[None]:
    """Says as the work starts and once it has ended, with the time taken."""
    say(f"{what} ...")
    start = time.monotonic()
    yield
    say(f"{what}: done in {time.monotonic() - start:.0f} s")

"""The locks that let any number of runs share the environments and a
checkout. Per Debian release, in the environments' directory:

- SUITE.lock: held by the one run that checks, makes or replaces the
  environment; the others wait for it.
- SUITE.users/ID: one file per run that runs commands in the environment,
  locked by it until it ends. An environment is replaced only once none of
  these is locked.
- SUITE.lock beside the package cache's SUITE/ (debs/ of the environments'
  directory, or FRIDAY13_DEBS): held by a making of that release from the
  first package copied in to the last pruned, for directories of
  environments that share a cache.

In the source's build/, where the builds write:

- TARGET.lock: held by the run that writes build/TARGET/, a command in an
  environment for TARGET or a release, which writes every target's.
- release.lock: held by a release, for its own directories.

Each is a flock(2) on a descriptor that no child inherits, so it goes with
the process that holds it, however that ends: nothing stale is ever
waited for."""

import fcntl
import os
import secrets
import time
from pathlib import Path
from typing import List

from ship.log import die, say


def _open(path: Path) -> int:
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        return os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    except OSError as error:
        die(f"environment: could not lock {path}: {error.strerror}")


def _try(descriptor: int) -> bool:
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return False
    return True


def hold(path: Path, waiting: str) -> int:
    """Takes the lock file, saying once what it waits for when another run
    holds it; returns its descriptor, held until release() or the end."""
    descriptor = _open(path)
    if not _try(descriptor):
        say(waiting)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
    return descriptor


def release(descriptor: int) -> None:
    os.close(descriptor)


def join(directory: Path) -> int:
    """Counts this run among those that run commands in the environment in
    directory, until it ends; what ended runs left is removed, so that the
    count does not grow. Called with its SUITE.lock held."""
    users = Path(f"{directory}.users")
    for user in users.glob("*"):
        descriptor = _open(user)
        if _try(descriptor):
            user.unlink()
        os.close(descriptor)
    descriptor = _open(users / f"{time.strftime('%Y%m%d%H%M%S', time.gmtime())}-"
                               f"{secrets.token_hex(6)}")
    fcntl.flock(descriptor, fcntl.LOCK_EX)
    return descriptor


def wait_for_users(directory: Path, name: str) -> None:
    """Returns once no other run runs commands in the environment in
    directory, saying once what it waits for; removes what ended runs left.
    Called with its SUITE.lock held, so that no run joins meanwhile."""
    busy: List[Path] = []
    for user in sorted(Path(f"{directory}.users").glob("*")):
        descriptor = _open(user)
        if _try(descriptor):
            user.unlink()
        else:
            busy.append(user)
        os.close(descriptor)
    if not busy:
        return
    say(f"environment {name}: waiting for the {len(busy)} other run(s) with a command in "
        f"{directory} to end, before it is replaced")
    for user in busy:
        descriptor = _open(user)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        user.unlink(missing_ok=True)
        os.close(descriptor)


def hold_build(source: Path, name: str, who: str) -> int:
    """Takes the lock of the build directory build/NAME of the source."""
    return hold(source / "build" / f"{name}.lock",
                f"{who}: waiting for the run that writes {source}/build/{name} to end")

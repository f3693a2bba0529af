"""Running other programs: their results are exit statuses and files, their
answers read only in machine-readable forms."""

import subprocess
from pathlib import Path
from typing import List, Mapping, Optional, Sequence

from ship.log import die


def run(command: Sequence[str], *, what: str, cwd: Optional[Path] = None,
        env: Optional[Mapping[str, str]] = None) -> None:
    """Runs command, its output the caller's; a failure is a fault that says
    what failed (what) and how."""
    try:
        status = subprocess.run(list(command), cwd=cwd, env=env, check=False).returncode
    except OSError as error:
        die(f"{what}: {command[0]} could not be run: {error.strerror}")
    if status != 0:
        die(f"{what}: {' '.join(command)} failed (status {status}), as said above")


def output(command: Sequence[str], *, what: str, cwd: Optional[Path] = None) -> str:
    """The standard output of command, which must succeed."""
    try:
        done = subprocess.run(list(command), cwd=cwd, stdout=subprocess.PIPE, text=True,
                              check=False)
    except OSError as error:
        die(f"{what}: {command[0]} could not be run: {error.strerror}")
    if done.returncode != 0:
        die(f"{what}: {' '.join(command)} failed (status {done.returncode}), as said above")
    return done.stdout


def pipe(first: Sequence[str], second: Sequence[str], *, what: str) -> str:
    """Runs first | second, both of which must succeed; the standard output
    of second."""
    try:
        source = subprocess.Popen(list(first), stdout=subprocess.PIPE)
        assert source.stdout is not None
        sink = subprocess.run(list(second), stdin=source.stdout, stdout=subprocess.PIPE,
                              text=True, check=False)
        source.stdout.close()
        statuses: List[int] = [source.wait(), sink.returncode]
    except OSError as error:
        die(f"{what}: {first[0]} | {second[0]} could not be run: {error.strerror}")
    if statuses != [0, 0]:
        die(f"{what}: {' '.join(first)} | {' '.join(second)} failed (statuses {statuses})")
    return sink.stdout

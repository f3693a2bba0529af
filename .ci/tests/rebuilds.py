"""The one rebuild of the run, made ahead (conftest.py) and checked by
test_reproducible.py: the release again, from its build record, by an
ordinary user without the code-signing certificate (the release's
Authenticode signatures beside the record), in that user's own
environments made anew, with Debian's archive out of reach and the
release's kept inputs served in its place, on a machine varied as
reprotest varies one (VARIED); and meanwhile a second release and a
command in an environment, started in the same checkout."""

import os
import re
import shutil
import subprocess
import time
from concurrent.futures import Future
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Tuple

from accounts import Key, User
from processes import end, finish, run, spawn
from project import INPUTS, SHIP, SOURCE, Project
from ship.environments import inputs
from ship.words import plan

# What the rebuild varies of what a build machine can, as reprotest does
# and with the tools that it uses: besides another user, directory and umask
# (077: accounts.User.command), the clock a year ahead (libfaketime, whose
# FAKETIME the machinery passes into the environments), another time zone
# and locale (of locales-all), which the environments fix and must not see,
# another host and domain name (HOST), half the CPUs, and the source on
# disorderfs, which shuffles the order in which each directory is listed.
# Not the kernel's version, as reprotest's setarch --uname-2.6 gives it:
# Debian's libc6 refuses to install on a kernel older than 3.2, and the
# rebuild makes its environments anew (reprotest's checks of the quick
# start have it).
VARIED = {"FAKETIME": "+365d", "TZ": "Etc/GMT-14", "LC_ALL": "et_EE.UTF-8"}
HOST = ("rebuilder", "rebuild.invalid")

# What runs a command with no network but a 127.0.0.1 of its own, where a
# directory of kept inputs ($1) is served on PORT (its requests in $2), and
# the host and domain names of HOST: the server ends with the command, and
# with its process group.
PORT = 8000
OFFLINE = ("unshare", "--net", "--uts", "bash", "-c", f"""set -e
hostname {HOST[0]}
domainname {HOST[1]}
ip link set lo up
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$1" {PORT} 2>"$2" &
server=$!
trap 'kill "$server"' EXIT
until (: >/dev/tcp/127.0.0.1/{PORT}) 2>/dev/null; do kill -0 "$server"; sleep 0.1; done
shift 2
"$@"
""", "offline")
SERVED = {"FRIDAY13_MIRROR": f"http://127.0.0.1:{PORT}/{inputs.MIRROR}",
          "FRIDAY13_SECURITY_MIRROR": f"http://127.0.0.1:{PORT}/{inputs.SECURITY}"}


@dataclass(frozen=True)
class Rebuild:
    user: User
    clone: Path
    # Where the rebuild and the two started meanwhile ran: the clone on
    # disorderfs, unmounted once they ended.
    shuffled: Path
    environments: Path
    record: Path
    rebuilt: Path
    logs: Dict[str, str]
    ends: Dict[str, float]
    served: Path

    def release(self, buildinfo: Path, **variables: str) -> List[str]:
        """The release as the user makes it from a record: in the clone,
        signed, without tests."""
        return self.release_in(self.clone, buildinfo, **variables)

    def release_in(self, where: Path, buildinfo: Path, **variables: str) -> List[str]:
        return self.user.command(where, SHIP + ["release", "--no-tests", "--record",
                                                str(buildinfo)],
                                 GNUPGHOME=str(self.user.home / "gnupg"),
                                 FRIDAY13_SIGNING_KEY="friday13 CI", **variables)

    def offline(self, buildinfo: Path, kept: Path, log: Path, **variables: str) -> List[str]:
        """The same, with Debian's archive out of reach: the inputs kept in
        kept are the archive."""
        return [*OFFLINE, str(kept), str(log), *self.release(buildinfo, **SERVED, **variables)]

    def varied(self, buildinfo: Path, kept: Path, log: Path, shuffled: Path) -> List[str]:
        """The same, on the varied machine, in the clone on disorderfs."""
        cpus = sorted(os.sched_getaffinity(0))
        half = ",".join(str(cpu) for cpu in cpus[:max(1, len(cpus) // 2)])
        return [*OFFLINE, str(kept), str(log), "taskset", "-c", half,
                *self.release_in(shuffled, buildinfo, **SERVED, **VARIED)]


def builder(user: User, release: Path, project: Project, key: Key) -> Tuple[Path, Path, Path]:
    """The user's clone of this commit elsewhere, the release's record and one
    of another commit in the user's home, and the releaser's key in the
    user's keyring."""
    clone = user.home / "elsewhere/friday13"
    run(["git", "clone", "-q", ".", str(clone)])
    buildinfo = user.home / project.one("buildinfo")
    shutil.copy(release / buildinfo.name, buildinfo)
    # Its Authenticode signatures, which the rebuild attaches, beside it.
    for artifact in plan.read(SOURCE / plan.PLAN).artifacts():
        if artifact.published:
            shutil.copy(release / artifact.name, user.home / artifact.name)
    shutil.copy(key.secret, user.home / "secret.asc")
    other = user.home / "other.buildinfo"
    other.write_text(re.sub(r"^Git-Commit: .*$", "Git-Commit: " + "0123456789" * 4,
                            buildinfo.read_text(), flags=re.M))
    run(["chown", "-R", f"{user.name}:", str(user.home)])
    run(user.command(user.home, ["mkdir", "-m", "700", "gnupg"]))
    run(user.command(user.home, ["gpg", "--homedir", "gnupg", "--batch", "--quiet", "--import",
                                 "secret.asc"]))
    return clone, buildinfo, other


@contextmanager
def disordered(clone: Path, shuffled: Path) -> Iterator[Path]:
    """The clone at shuffled, on disorderfs, which lists each directory in
    another order each time, and accesses the clone as its caller; unmounted
    however the block ends."""
    shuffled.mkdir()
    daemon = spawn(["disorderfs", "-f", "--multi-user=yes", "--shuffle-dirents=yes", str(clone),
                    str(shuffled)])
    try:
        while not os.path.ismount(shuffled):
            assert daemon.poll() is None, finish(daemon)
            time.sleep(0.1)
        yield shuffled
    finally:
        subprocess.run(["umount", "--lazy", str(shuffled)], check=False)
        end(daemon.pid)
        finish(daemon)


def make(release_ahead: "Future[Path]", project: Project, key: Key,
         users: Callable[[str, bool], User], work: Path) -> Rebuild:
    """Once the release is made, the rebuild: what it and the two started
    meanwhile said, and when each ended."""
    release = release_ahead.result()
    user = users(f"friday13-builder-{os.getpid()}", True)
    clone, buildinfo, other = builder(user, release, project, key)
    made = Rebuild(user, clone, user.home / "elsewhere/shuffled", user.home / ".cache/friday13",
                   buildinfo, work / "rebuilt", {}, {}, work / "served.log")
    with disordered(clone, made.shuffled) as shuffled:
        started = {"same": spawn(made.varied(buildinfo, INPUTS, made.served, shuffled))}
        # Meanwhile, in the same checkout, a second release (of a record of
        # another commit, which it refuses once it may start) and a command
        # that writes one of the release's build directories: both wait.
        time.sleep(20)
        started["second-release"] = spawn(made.release_in(shuffled, other))
        started["second-command"] = spawn(user.command(
            shuffled, SHIP + ["run", f"linux-{project.host}", "true"]))
        statuses = {}
        for name, process in started.items():
            made.logs[name] = finish(process)
            made.ends[name] = time.monotonic()
            statuses[name] = process.returncode
    assert statuses["same"] == 0, made.logs["same"][-8000:]
    assert statuses["second-release"] != 0, made.logs["second-release"]
    assert statuses["second-command"] == 0, made.logs["second-command"]
    # The rebuilt files, apart from what later rebuilds of this user would
    # remove.
    shutil.copytree(clone / "build/release", made.rebuilt)
    return made

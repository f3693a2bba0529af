"""The one rebuild of the run, made ahead (conftest.py) and checked by
test_reproducible.py: the release again, from its build record, by an
ordinary user, in that user's own environments made anew, every download
through apt-cacher-ng as the proxy; and meanwhile a second release and a
command in an environment, started in the same checkout."""

import os
import re
import shutil
import time
from concurrent.futures import Future
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List

from conftest import SHIP, Key, Project, Servers, User, finish, run, spawn


@dataclass(frozen=True)
class Rebuild:
    user: User
    clone: Path
    environments: Path
    record: Path
    rebuilt: Path
    logs: Dict[str, str]
    ends: Dict[str, float]
    acng_log: Path

    def release(self, buildinfo: Path, **variables: str) -> List[str]:
        """The release as the user makes it from a record: in the clone,
        signed, without tests."""
        return self.user.command(self.clone, SHIP + ["release", "--no-tests", "--record",
                                                     str(buildinfo)],
                                 GNUPGHOME=str(self.user.home / "gnupg"),
                                 FRIDAY13_SIGNING_KEY="friday13 CI", **variables)


def make(release_ahead: "Future[Path]", project: Project, key: Key,
         users: Callable[[str, bool], User], work: Path, servers: Servers) -> Rebuild:
    """Once the release is made, the rebuild: what it and the two started
    meanwhile said, and when each ended."""
    release = release_ahead.result()
    user = users(f"friday13-builder-{os.getpid()}", True)
    clone = user.home / "elsewhere/friday13"
    run(["git", "clone", "-q", ".", str(clone)])
    buildinfo = user.home / project.one("buildinfo")
    shutil.copy(release / buildinfo.name, buildinfo)
    shutil.copy(key.secret, user.home / "secret.asc")
    # The packages that root's environments were made of, in the user's
    # cache: each release's, or the one directory of all releases that
    # earlier versions kept. (Copies: the user will own them.)
    environments = user.home / ".cache/friday13"
    cache = project.environments / "debs"
    for release_ in project.tables.releases:
        (environments / "debs" / release_.name).mkdir(parents=True)
        for deb in [*cache.glob("*.deb"), *(cache / release_.name).glob("*.deb")]:
            shutil.copy(deb, environments / "debs" / release_.name)
    other = user.home / "other.buildinfo"
    other.write_text(re.sub(r"^Git-Commit: .*$", "Git-Commit: " + "0123456789" * 4,
                            buildinfo.read_text(), flags=re.M))
    run(["chown", "-R", f"{user.name}:", str(user.home)])
    run(user.command(user.home, ["mkdir", "-m", "700", "gnupg"]))
    run(user.command(user.home, ["gpg", "--homedir", "gnupg", "--batch", "--quiet", "--import",
                                 "secret.asc"]))
    port = servers.apt_cacher(work / "rebuild-acng")
    made = Rebuild(user, clone, environments, buildinfo, work / "rebuilt", {}, {},
                   work / "rebuild-acng/log/apt-cacher.log")
    proxy = made.release(buildinfo, http_proxy=f"http://127.0.0.1:{port}")
    started = {"same": spawn(proxy)}
    # Meanwhile, in the same checkout, a second release (of a record of
    # another commit, which it refuses once it may start) and a command that
    # writes one of the release's build directories: both wait.
    time.sleep(20)
    started["second-release"] = spawn(made.release(other))
    started["second-command"] = spawn(user.command(clone, SHIP + ["run", f"linux-{project.host}",
                                                                  "true"]))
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

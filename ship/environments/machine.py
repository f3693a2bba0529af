"""What the build machine needs before anything is made: mmdebstrap makes a
root in user namespaces (its unshare mode) and bubblewrap enters it; an
ordinary user also needs the namespaces turned on and a range of 65536
subordinate user and group ids (subuid(5)), which newuidmap and newgidmap
map into mmdebstrap's namespace. Root needs only the two programs. Both
need the Python modules that the machinery imports, from Debian's
packages."""

import importlib.util
import pwd
import shutil
from pathlib import Path
from typing import Callable, List, Optional, Tuple

from ship.log import die

# Each program and the Debian package that gives it.
TOOLS: Tuple[Tuple[str, str], ...] = (("mmdebstrap", "mmdebstrap"), ("bwrap", "bubblewrap"))
USER_TOOLS: Tuple[Tuple[str, str], ...] = (("newuidmap", "uidmap"), ("newgidmap", "uidmap"))
# Each module from outside Python's own library that the machinery imports,
# and the Debian package that gives it.
MODULES: Tuple[Tuple[str, str], ...] = (("debian", "python3-debian"), ("apt_pkg", "python3-apt"),
                                        ("jinja2", "python3-jinja2"), ("yaml", "python3-yaml"))
# All that Debian's packages use, and what mmdebstrap maps.
IDS = 65536


def packages() -> List[str]:
    """The Debian packages that give all of it, for root and for ordinary
    users."""
    return list(dict.fromkeys(package for _, package in TOOLS + USER_TOOLS + MODULES))


def module_package(module: str) -> str:
    """The Debian package of a module that the machinery imports, or ""."""
    return dict(MODULES).get(module, "")


def has_module(module: str) -> bool:
    return importlib.util.find_spec(module) is not None


def subordinate_ids(path: Path, user: str, uid: int) -> int:
    """The largest range of path (/etc/subuid or /etc/subgid) for user."""
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError:
        return 0
    largest = 0
    for line in lines:
        fields = line.split(":")
        if len(fields) == 3 and fields[0] in (user, str(uid)) and fields[2].isdigit():
            largest = max(largest, int(fields[2]))
    return largest


def free_range(etc: Path) -> int:
    """The first id of a range of IDS ids that no user has in /etc/subuid or
    /etc/subgid: after the last one there, and from 100000 on."""
    start = 100000
    for kind in ("uid", "gid"):
        try:
            lines = (etc / f"sub{kind}").read_text(encoding="utf-8").splitlines()
        except OSError:
            continue
        for fields in (line.split(":") for line in lines):
            if len(fields) == 3 and fields[1].isdigit() and fields[2].isdigit():
                start = max(start, int(fields[1]) + int(fields[2]))
    return start


def lacking(uid: int, *, which: Callable[[str], Optional[str]] = shutil.which,
            found: Callable[[str], bool] = has_module) -> List[Tuple[str, str]]:
    """Each program and module that this machine lacks for uid, and its
    package."""
    tools = TOOLS + (USER_TOOLS if uid != 0 else ())
    return [(tool, package) for tool, package in tools if which(tool) is None] + [
        (f"the Python module {module}", package) for module, package in MODULES
        if not found(module)]


def missing(uid: int, user: str, *, which: Callable[[str], Optional[str]] = shutil.which,
            found: Callable[[str], bool] = has_module, etc: Path = Path("/etc"),
            proc: Path = Path("/proc/sys")) -> List[str]:
    """What this machine lacks for uid, each with what gives it; the
    packages last, in one command."""
    absent = lacking(uid, which=which, found=found)
    lacks = [f"{what} is missing ({package})" for what, package in absent]
    if absent:
        lacks.append("sudo apt-get install --no-install-recommends "
                     + " ".join(dict.fromkeys(package for _, package in absent)))
    if uid == 0:
        return lacks
    # Debian's own switch, then the kernel's limit.
    for switch in ("kernel/unprivileged_userns_clone", "user/max_user_namespaces"):
        try:
            value = (proc / switch).read_text(encoding="utf-8").strip()
        except OSError:
            continue
        if value == "0":
            key = switch.replace("/", ".")
            lacks.append(f"user namespaces are turned off ({key} is 0): sudo sysctl -w {key}=1")
    start = free_range(etc)
    for kind in ("uid", "gid"):
        if subordinate_ids(etc / f"sub{kind}", user, uid) < IDS:
            lacks.append(f"{user} has no range of {IDS} subordinate {kind}s in /etc/sub{kind}: "
                         f"sudo usermod --add-subuids {start}-{start + IDS - 1} --add-subgids "
                         f"{start}-{start + IDS - 1} {user} (a range that no other user has)")
    return list(dict.fromkeys(lacks))


def require(command: str, uid: int) -> None:
    """Stops before anything else, naming each thing that is missing."""
    try:
        user = pwd.getpwuid(uid).pw_name
    except KeyError:
        user = str(uid)
    lacks = missing(uid, user)
    if lacks:
        die(f"{command}: this machine cannot make or enter the build environments yet; "
            "nothing was done:\n  " + "\n  ".join(lacks))

"""Entering a build environment's root with bubblewrap, and what of the
caller's environment goes in."""

from pathlib import Path
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

# The variables that reach every command in a root and every download: the
# ones that the builds read and the proxies of the user's network.
PASSED = ("SOURCE_DATE_EPOCH", "CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL",
          "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY",
          "HTTPS_PROXY", "NO_PROXY")
# libfaketime's clock, by which a check of reproducibility shifts the clock
# of a build (the root's libfaketime, which LD_PRELOAD then names, reads
# it): it reaches the builds alone, never what asks the archive, whose
# Release files are dated by the real clock.
CLOCK = "FAKETIME"
# Where a root's libfaketime is, as the dynamic loader expands $LIB: the
# root's own library directory.
FAKETIME = "/usr/$LIB/faketime/libfaketime.so.1"


# Where a command's programs are found in a root.
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# The ordinary user that a command runs as, where it must not be root.
BUILDER = "1000"


# A command's status 0 in a root when it would find the program $1 as
# bubblewrap does (execvp: a path as it is, a name on PATH): an executable
# file.
FINDS = ("sh", "-c", 'case $1 in */*) [ -f "$1" ] && [ -x "$1" ];; *) IFS=:; for d in $PATH; '
         'do [ -f "$d/$1" ] && [ -x "$d/$1" ] && exit 0; done; exit 1;; esac', "sh")


def passed(environ: Mapping[str, str], *, build: bool = False) -> Dict[str, str]:
    """The variables of environ that reach a command in a root; for a build,
    the shifted clock too."""
    names = PASSED + ((CLOCK,) if build else ())
    return {name: environ[name] for name in names if name in environ}


def command(root: Path, source: Path, uid: int, variables: Mapping[str, str], *,
            writable: bool = False, tmp: Optional[Path] = None,
            agent: Optional[Path] = None, builder: bool = False,
            files: Sequence[Tuple[Path, str]] = ()) -> List[str]:
    """The command that runs what follows it in root: as root (an ordinary
    user is mapped to root in a user namespace of its own, and the root's
    files, which are that user's, are root's there), in /src, which is the
    source, with a new /dev and /proc and a /tmp of its own, with only the
    variables given and a few fixed ones, killed with its caller. The root
    is mounted read-only, so that a command can change nothing of it,
    unless writable (while it is made). With tmp, /tmp is that directory,
    for a step that leaves its answer there; else an empty one that goes
    with the command. With agent, the socket of a gpg agent, GNUPGHOME is
    /tmp/gnupg, where gpg finds that agent. Each of files (a file of the
    caller's and where in /tmp) is there, read-only. With builder, it runs as the
    ordinary user BUILDER instead of root, the caller mapped to that user
    (for makepkg, which refuses to run as root)."""
    line = ["bwrap", "--die-with-parent", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
            "--unshare-cgroup-try"]
    if builder:
        line += ["--unshare-user", "--uid", BUILDER, "--gid", BUILDER]
    elif uid != 0:
        line += ["--unshare-user", "--uid", "0", "--gid", "0"]
    line += ["--bind" if writable else "--ro-bind", str(root), "/",
             "--dev", "/dev", "--proc", "/proc", "--bind", str(source), "/src",
             "--ro-bind-try", "/etc/resolv.conf", "/etc/resolv.conf"]
    line += ["--bind", str(tmp), "/tmp"] if tmp else ["--tmpfs", "/tmp"]
    for given, there in files:
        line += ["--ro-bind", str(given), there]
    line += ["--chdir", "/src", "--clearenv", "--setenv", "PATH", PATH,
             "--setenv", "HOME", "/tmp", "--setenv", "LC_ALL", "C", "--setenv", "TZ", "UTC"]
    for name, value in variables.items():
        line += ["--setenv", name, value]
    # Not while the root is made, which has no libfaketime yet.
    if CLOCK in variables and not writable:
        line += ["--setenv", "LD_PRELOAD", FAKETIME]
    if agent:
        line += ["--perms", "0700", "--dir", "/tmp/gnupg", "--bind", str(agent),
                 "/tmp/gnupg/S.gpg-agent", "--setenv", "GNUPGHOME", "/tmp/gnupg"]
    return line + ["--"]

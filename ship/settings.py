"""The settings of the machinery's commands, environment variables, in one
table: each one's name and what it sets, which python3 -m ship --help
lists. Every reader takes a value through value(), which reads no setting
that the table does not name and takes an empty one as unset; what a value
must be, its reader checks, naming the setting. A FRIDAY13_ variable that
is neither a setting nor one that another program of the project reads
(OTHERS) is a misspelt setting, and stops a command before any work
(unknown())."""

import difflib
import textwrap
from dataclasses import dataclass
from typing import Mapping, Tuple

from ship.log import die


@dataclass(frozen=True)
class Setting:
    name: str
    meaning: str


TABLE: Tuple[Setting, ...] = (
    Setting("FRIDAY13_ENVIRONMENTS", "where the build environments are (by default "
            "~/.cache/friday13, root's /var/cache/friday13)"),
    Setting("FRIDAY13_DEBS", "their package cache (by default its debs/)"),
    Setting("FRIDAY13_MIRROR", "the Debian archive (by default the machine's apt's)"),
    Setting("FRIDAY13_SECURITY_MIRROR", "its security archive"),
    Setting("FRIDAY13_OFFLINE", "1: use the environments as they are, without the archive"),
    Setting("FRIDAY13_SIGNING_KEY", "the key that signs a release (in gpg's keyring)"),
    Setting("FRIDAY13_AUTHENTICODE_CERTIFICATE", "the code-signing certificate and its chain "
            "that sign the Windows program and installer (PEM)"),
    Setting("FRIDAY13_AUTHENTICODE_KEY", "its private key (PEM, unencrypted)"),
    Setting("FRIDAY13_HOMEPAGE", "the project's homepage, which the packages name (by default "
            "CMakeLists.txt's placeholder)"),
    Setting("FRIDAY13_RELEASE_URL", "where the release is published: its files, with its apt/, "
            "rpm/ and arch/ repositories under it (by default the homepage)"),
    Setting("FRIDAY13_REPOSITORY_URL", "the older name of where the release's apt repository "
            "is: FRIDAY13_RELEASE_URL followed by /apt"),
    Setting("FRIDAY13_REGISTRY", "where its container image is published (HOST/PATH; by "
            "default the release's host and path)"),
    Setting("FRIDAY13_DEBUG", "1: print each command before it runs (as --debug)"))
NAMES = {setting.name for setting in TABLE}
# The FRIDAY13_ variables that are not the machinery's settings, though a
# user may have them set: the linux preset's, which python3 -m ship build
# sets itself, and the npm launcher's program to run in place of its own.
OTHERS = ("FRIDAY13_ARCH", "FRIDAY13_TRIPLET", "FRIDAY13_QEMU", "FRIDAY13_BINARY_PATH")
PREFIX = "FRIDAY13_"


def value(environ: Mapping[str, str], name: str) -> str:
    """The setting name's value in environ, "" where it is unset or empty."""
    if name not in NAMES:
        die(f"the machinery reads {name}, which ship/settings.py does not name: a fault of "
            "the machinery's")
    return environ.get(name, "")


def unknown(environ: Mapping[str, str]) -> None:
    """Stops where environ holds a FRIDAY13_ variable that is no setting,
    naming the setting nearest to it: a misspelt setting would otherwise be
    no setting at all, and its default taken without a word."""
    for name in sorted(environ):
        if name.startswith(PREFIX) and name not in NAMES and name not in OTHERS:
            nearest = difflib.get_close_matches(name, sorted(NAMES), n=1, cutoff=0)[0]
            die(f"python3 -m ship: {name} is set, but there is no such setting; the nearest "
                f"is {nearest}; nothing was done.", hint=f"Unset {name} (or set {nearest} in "
                "its place); python3 -m ship --help lists every setting.")


def listed() -> str:
    """The settings as --help lists them."""
    lines = ["settings (environment variables):"]
    for setting in TABLE:
        first = f"  {setting.name:<25} " if len(setting.name) < 26 else f"  {setting.name}  "
        lines += textwrap.wrap(setting.meaning, 78, initial_indent=first,
                               subsequent_indent=" " * 28)
    return "\n".join(lines)

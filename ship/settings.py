"""The settings of the machinery's commands, environment variables, in one
table: each one's name and what it sets, which python3 -m ship --help
lists. Every reader takes a value through value(), which reads no setting
that the table does not name and takes an empty one as unset; what a value
must be, its reader checks, naming the setting."""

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


def value(environ: Mapping[str, str], name: str) -> str:
    """The setting name's value in environ, "" where it is unset or empty."""
    if name not in NAMES:
        die(f"the machinery reads {name}, which ship/settings.py does not name: a fault of "
            "the machinery's")
    return environ.get(name, "")


def listed() -> str:
    """The settings as --help lists them."""
    lines = ["settings (environment variables):"]
    for setting in TABLE:
        first = f"  {setting.name:<25} " if len(setting.name) < 26 else f"  {setting.name}  "
        lines += textwrap.wrap(setting.meaning, 78, initial_indent=first,
                               subsequent_indent=" " * 28)
    return "\n".join(lines)

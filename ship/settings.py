"""The settings of the machinery's commands, environment variables, in one
table: each one's name and what it sets, which python3 -m ship --help
lists; what a value must be, its default and the older setting that it
replaces, if any. Every reader takes a value through value(), which reads
no setting that the table does not name, takes an empty one as unset and
stops, naming the setting, where a value is not what it must be. A
FRIDAY13_ variable that is neither a setting nor one that another program
of the project reads (OTHERS) is a misspelt setting, and stops a command
before any work (unknown())."""

import difflib
import re
import textwrap
import urllib.parse
from dataclasses import dataclass
from typing import Callable, Mapping, Tuple

from ship import tables
from ship.log import die

# An http: or https: address without a query, its last slash left out.
ADDRESS = r"https?://[^/\s\"'<>\\?#]+([^\s\"'<>\\?#]*[^\s\"'<>\\?#/])?/*"
AN_ADDRESS = "an http: or https: address without a query, such as https://www.example.org/friday13"


@dataclass(frozen=True)
class Setting:
    """A setting: its name and what it sets; what a value must be (a
    regular expression, and words that say it); its default, of the values
    of the others; and the older setting that it replaces, whose value is
    its own followed by suffix."""
    name: str
    meaning: str
    form: str = ".*"
    must: str = ""
    default: Callable[[Callable[[str], str]], str] = lambda _: ""
    older: str = ""
    suffix: str = ""


def _host_and_path(address: str) -> str:
    parsed = urllib.parse.urlsplit(address)
    return f"{parsed.netloc}{parsed.path.rstrip('/')}"


TABLE: Tuple[Setting, ...] = (
    Setting("FRIDAY13_ENVIRONMENTS", "where the build environments are (by default "
            "~/.cache/friday13, root's /var/cache/friday13)"),
    Setting("FRIDAY13_DEBS", "their package cache (by default its debs/)"),
    Setting("FRIDAY13_MIRROR", "the Debian archive (by default the machine's apt's)"),
    Setting("FRIDAY13_SECURITY_MIRROR", "its security archive"),
    Setting("FRIDAY13_OFFLINE", "1: use the environments as they are, without the archive",
            "[01]?", "1 (use the environments as they are, without asking the archive) or "
            "unset (0 and an empty value are taken as unset)"),
    Setting("FRIDAY13_SIGNING_KEY", "the key that signs a release (in gpg's keyring)"),
    Setting("FRIDAY13_AUTHENTICODE_CERTIFICATE", "the code-signing certificate and its chain "
            "that sign the Windows program and installer (PEM)"),
    Setting("FRIDAY13_AUTHENTICODE_KEY", "its private key (PEM, unencrypted)"),
    Setting("FRIDAY13_HOMEPAGE", "the project's homepage, which the packages name (by default "
            "CMakeLists.txt's placeholder)", ADDRESS, AN_ADDRESS,
            lambda _: tables.homepage()),
    Setting("FRIDAY13_RELEASE_URL", "where the release is published: its files, with its apt/, "
            "rpm/ and arch/ repositories under it (by default the homepage)", ADDRESS,
            AN_ADDRESS, lambda value: value("FRIDAY13_HOMEPAGE"),
            "FRIDAY13_REPOSITORY_URL", "/apt"),
    Setting("FRIDAY13_REPOSITORY_URL", "the older name of where the release's apt repository "
            "is: FRIDAY13_RELEASE_URL followed by /apt"),
    Setting("FRIDAY13_REGISTRY", "where its container image is published (HOST/PATH; by "
            "default the release's host and path)", r"[a-z0-9.-]+(:[0-9]+)?(/[a-z0-9._-]+)+",
            "where the image is published, as a registry's host (and port) and the image's "
            "path, in lower case, such as registry.example.org/friday13, without a tag",
            lambda value: _host_and_path(value("FRIDAY13_RELEASE_URL"))),
    Setting("FRIDAY13_DEBUG", "1: print each command before it runs (as --debug)"))
NAMES = {setting.name: setting for setting in TABLE}
# The FRIDAY13_ variables that are not the machinery's settings, though a
# user may have them set: the linux preset's, which python3 -m ship build
# sets itself, and the npm launcher's program to run in place of its own.
OTHERS = ("FRIDAY13_ARCH", "FRIDAY13_TRIPLET", "FRIDAY13_QEMU", "FRIDAY13_BINARY_PATH")
PREFIX = "FRIDAY13_"


def value(environ: Mapping[str, str], name: str) -> str:
    """The setting name's value in environ, or the older setting's in its
    place, or its default ("" for none); without its last slash, where it
    is an address."""
    if name not in NAMES:
        die(f"the machinery reads {name}, which ship/settings.py does not name: a fault of "
            "the machinery's")
    setting = NAMES[name]
    older = _older(environ, setting)
    found = environ.get(name, "") or older or setting.default(lambda other: value(environ, other))
    if not re.fullmatch(setting.form, found):
        die(f"{name} is '{found}', but it must be {setting.must}; nothing was done.",
            hint=f"Set {name} to what it must be, or unset it.")
    return found.rstrip("/") if setting.form == ADDRESS else found


def given(environ: Mapping[str, str], name: str) -> bool:
    """Whether the setting name is set, or the older one it replaces."""
    return bool(environ.get(name) or NAMES[name].older and environ.get(NAMES[name].older))


def _older(environ: Mapping[str, str], setting: Setting) -> str:
    """The value that the older setting gives, less its suffix, which the
    setting itself may only repeat."""
    older = environ.get(setting.older, "").rstrip("/") if setting.older else ""
    if not older:
        return ""
    taken = older.removesuffix(setting.suffix)
    if taken == older or not taken:
        die(f"{setting.older} is '{older}', but it must be the address of the release "
            f"followed by {setting.suffix}; {setting.name}, which replaces it, is the "
            "release's address alone; nothing was done.")
    newer = environ.get(setting.name, "")
    if newer and newer.rstrip("/") != taken:
        die(f"{setting.older} is '{older}' and {setting.name} is '{newer}', two places for "
            f"one release: unset {setting.older}, which {setting.name} replaces; nothing "
            "was done.")
    return taken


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

"""The key that signs a release, which FRIDAY13_SIGNING_KEY names in the
builder's own gpg keyring (GNUPGHOME, and the gpg-agent for any
passphrase): checked, its fingerprint, and the agent's socket through which
a step in an environment signs. The signatures themselves are steps of the
release's plan (ship/words/plan.py). No key or passphrase is ever part of the
project."""

import shutil
import urllib.parse
from pathlib import Path
from typing import List

from ship import run
from ship.log import Fault, die


def _program() -> str:
    gpg = shutil.which("gpg")
    if gpg is None:
        die("release: FRIDAY13_SIGNING_KEY is set, and signing needs gpg (Debian's package gpg)")
    return gpg


def _gpg(key: str, what: str, arguments: List[str]) -> str:
    """What gpg, run with arguments, writes; stops with what it said when it
    fails."""
    done = run.result([_program(), "--batch", *arguments], what="release")
    if done.status != 0:
        die(f"release: gpg could not {what} with '{key}':\n{done.stderr}")
    return done.stdout


def check(key: str) -> None:
    """Stops unless gpg has the secret part of key."""
    _program()
    try:
        _gpg(key, "find the secret key", ["--list-secret-keys", key])
    except Fault:
        die(f"release: FRIDAY13_SIGNING_KEY is '{key}', but gpg has no secret key of that name "
            "in its keyring")


def fingerprint(key: str) -> str:
    """The fingerprint of key's primary key: the first "fpr" record of gpg's
    machine-readable listing."""
    listing = _gpg(key, "list the key", ["--with-colons", "--fingerprint", key])
    for line in listing.splitlines():
        fields = line.split(":")
        if fields[0] == "fpr" and len(fields) > 9 and fields[9]:
            return fields[9]
    die(f"release: gpg gave no fingerprint of '{key}'")


def made(key: str) -> int:
    """When key was made: the latest making of its primary key and its
    subkeys, as gpg's machine-readable listing has them."""
    listing = _gpg(key, "list the key", ["--with-colons", "--list-keys", key])
    times = [int(fields[5]) for fields in (line.split(":") for line in listing.splitlines())
             if fields[0] in ("pub", "sub") and len(fields) > 5 and fields[5].isdigit()]
    if not times:
        die(f"release: gpg gave no time at which '{key}' was made")
    return max(times)


def agent(key: str) -> Path:
    """The socket of the builder's gpg agent that signs with key, and may not
    give it away: its "extra" socket, made for a gpg elsewhere (in a build
    environment) to sign through."""
    _gpg(key, "start its agent", ["--list-secret-keys", key])
    done = run.result(["gpgconf", "--list-dirs", "agent-extra-socket"], what="release")
    # gpgconf escapes a path's ":" and "%" as %XX.
    socket = Path(urllib.parse.unquote(done.stdout.strip()))
    if done.status != 0 or not socket.is_socket():
        die(f"release: gpg's agent has no extra socket for signing with '{key}' (gpgconf "
            f"named '{socket}')", hint="gpg-agent's extra-socket option must not be 'none'")
    return socket

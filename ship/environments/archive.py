"""Where Debian's archive is: FRIDAY13_MIRROR and FRIDAY13_SECURITY_MIRROR
where set, else the addresses that this machine's own apt reads from its
sources, one-line and deb822 alike, as apt itself lists them. Proxies are
apt's own business: http_proxy and the rest reach it (ship/environments/sandbox.py)."""

import os
import re
import shutil
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass
from typing import List, Mapping, Optional, Sequence, Tuple

from ship import run, settings
from ship.log import die

# apt's list of its indices, a line each: the label of the archive's
# Release and the archive's address.
INDEXTARGETS = ("apt-get", "indextargets", "--format", "$(LABEL) $(REPO_URI)", "Origin: Debian")
# apt's words for a Release file that is out of date by this machine's
# clock: past its Valid-Until, or dated later than now.
OUT_OF_DATE = re.compile(r"Release file for \S+ is (expired|not valid yet) \(invalid [^)]*\)")


@dataclass(frozen=True)
class Archive:
    mirror: str
    security: str

    def suites(self, suite: str) -> List[Tuple[str, str]]:
        """The address and distribution of each suite of a Debian release."""
        return [(self.mirror, suite), (self.mirror, f"{suite}-updates"),
                (self.security, f"{suite}-security")]

    def sources(self, suite: str) -> List[str]:
        """The sources of a Debian release, a one-line entry each."""
        return [f"deb {address} {distribution} main"
                for address, distribution in self.suites(suite)]


def machine_targets(command: Sequence[str] = INDEXTARGETS) -> List[str]:
    if shutil.which(command[0]) is None:
        return []
    done = run.result(command, what="environment", quiet=True)
    return done.stdout.splitlines() if done.status == 0 else []


def find(environ: Mapping[str, str] = os.environ,
         command: Sequence[str] = INDEXTARGETS) -> Archive:
    mirror = settings.value(environ, "FRIDAY13_MIRROR")
    security = settings.value(environ, "FRIDAY13_SECURITY_MIRROR")
    if not mirror or not security:
        for target in machine_targets(command):
            label, _, address = target.partition(" ")
            if label == "Debian" and not mirror:
                mirror = address
            elif label == "Debian-Security" and not security:
                security = address
    if not mirror or not security:
        die("environment: this machine's apt names no Debian archive and security archive "
            "(apt-get indextargets lists none, even after apt-get update), so there is nowhere "
            "to make an environment from; nothing was done.",
            hint="Set FRIDAY13_MIRROR to the archive's address (http://HOST/debian) and "
            "FRIDAY13_SECURITY_MIRROR to its security archive's (http://HOST/debian-security).")
    for setting, address in (("FRIDAY13_MIRROR", mirror), ("FRIDAY13_SECURITY_MIRROR", security)):
        named = (f"{setting} is '{address}'" if settings.value(environ, setting)
                 else f"this machine's apt names the archive {address}")
        # apt in a root, and dpkg there, would not find the directory.
        if address.startswith("file:"):
            die(f"environment: {named}, and the build environments reach an archive only "
                "through the network; nothing was done.",
                hint="Serve the directory on 127.0.0.1 (python3 -m http.server --bind 127.0.0.1 "
                "--directory DIR 8000) and name http://127.0.0.1:8000 in its place.")
        parsed = urllib.parse.urlsplit(address)
        if parsed.scheme not in ("http", "https") or not parsed.hostname:
            die(f"environment: {named}, which is no http: or https: address; it must be "
                "the address of a Debian archive, such as http://HOST/debian "
                "(http://HOST/debian-security for the security archive); nothing was done.")
    return Archive(mirror.rstrip("/"), security.rstrip("/"))


def refusal(archive: Archive, suite: str) -> Optional[str]:
    """Why the archive refuses the Release of a suite of a Debian release (an
    HTTP 4xx answer: a wrong address), or None when it answers or cannot be
    reached at all."""
    for address, distribution in archive.suites(suite):
        url = f"{address}/dists/{distribution}/InRelease"
        try:
            with urllib.request.urlopen(url, timeout=30):
                pass
        except urllib.error.HTTPError as error:
            if 400 <= error.code < 500:
                return f"{url} answered {error.code} {error.reason}"
        except (OSError, ValueError):
            continue
    return None


def dated(name: str, words: str, kept: str) -> None:
    """Stops, where apt's words say that it refused a Release file as
    expired or not yet valid, saying so with apt's words and this machine's
    date: the archive answered, and the clock is the question."""
    refusals = list(dict.fromkeys(found.group(0) for found in OUT_OF_DATE.finditer(words)))
    if refusals:
        now = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
        die(f"environment {name}: apt refused the archive's Release files as out of date by "
            f"this machine's clock, which says {now}:\n  " + "\n  ".join(refusals)
            + f"\n{kept}.", hint="Set the machine's clock right. A clock shifted for a check "
            "of reproducibility (FAKETIME) reaches the build steps alone.")

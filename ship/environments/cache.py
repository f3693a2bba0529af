"""mmdebstrap's setup hook, run once the package cache (FRIDAY13_DEBS) is
copied into the new root: keeps there only the packages that are exactly the
archive's, so that apt downloads the others. apt would take a cached file of
the right size as it is, so each is checked against the SHA-256 that the
archive's signed index (its Packages files, whose checksums its InRelease
gives) names for the package's name, version and architecture. One that
differs is named and downloaded again, and the download replaces it in the
cache; one that the archive does not serve is left out. It runs as
mmdebstrap's unshared user, which may write nothing of this user's: what it
says goes to mmdebstrap's log with MARK before it, and the making shows
those lines (ship/environments/watch.py)."""

import hashlib
import os
import sys
from pathlib import Path
from typing import Dict

from ship import run, settings
from ship.log import die, say
from ship.environments.root import deb_name

# What the hook says a fault is of.
WHAT = "the package cache"
# What begins a line of the log that the making shows.
MARK = "friday13: "


def tell(line: str) -> None:
    say(f"{MARK}{line}")


def archive_sums() -> Dict[str, str]:
    """The SHA-256 of every package of the archive's indices, by the name apt
    gives a download of it: NAME_VERSION_ARCH.deb, an epoch's colon %3a."""
    from debian.deb822 import Packages

    # mmdebstrap's standard output is the root's tarball: nothing else goes
    # there.
    indices = run.output(["apt-get", "indextargets", "--format", "$(FILENAME)",
                          "Created-By: Packages"], what=WHAT).split()
    sums = {}
    for index in indices:
        text = run.output(["/usr/lib/apt/apt-helper", "cat-file", index], what=WHAT)
        for package in Packages.iter_paragraphs(text.splitlines(), use_apt_pkg=False):
            sums[deb_name(package["Package"], package["Version"],
                          package["Architecture"])] = package["SHA256"]
    return sums


def keep_the_archive_s(archives: Path, sums: Dict[str, str], cache: str) -> int:
    """Removes from archives each package that is not the archive's, naming
    the ones that differ; the number kept."""
    kept = 0
    for deb in sorted(archives.glob("*.deb")):
        want = sums.get(deb.name)
        same = False
        if want is not None:
            with deb.open("rb") as file:
                same = hashlib.file_digest(file, "sha256").hexdigest() == want
        if same:
            kept += 1
            continue
        deb.unlink()
        if want is not None:
            tell(f"removed {cache}/{deb.name}: not the archive's SHA-256; downloaded again")
    return kept


def main(root: Path) -> None:
    cache = settings.value(os.environ, "FRIDAY13_DEBS")
    os.environ["APT_CONFIG"] = os.environ.get("MMDEBSTRAP_APT_CONFIG", "")
    if run.status(["apt-get", "update", "-q", "--error-on=any"], what=WHAT,
                  stdout=sys.stderr) != 0:
        die("E: the archive failed: apt-get update, above")
    try:
        sums = archive_sums()
    except KeyError as error:
        die(f"the package cache {cache} could not be checked: an index has no field {error}")
    kept = keep_the_archive_s(root / "var/cache/apt/archives", sums, cache)
    if kept:
        tell(f"the package cache {cache}: {kept} packages are the archive's, and are used")
    else:
        tell(f"the package cache {cache} holds none of the archive's packages: every package is "
             "downloaded")

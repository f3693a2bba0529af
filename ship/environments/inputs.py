"""The inputs of a release, kept (python3 -m ship release --keep-inputs), so
that its record can be rebuilt once Debian's archive has moved on: every
.deb that its environments and sysroots were made from, with the archive's
own InRelease files and the indices that apt read from them, laid out as an
apt archive, debian/ for the archive and debian-security/ for its security
archive. Nothing in it is signed by friday13: each InRelease is checked with
the debian-archive-keyring of the environment, each index against the
SHA-256 that the InRelease gives, each .deb against its index's, and a link
that fails stops the release, naming the file."""

import hashlib
import importlib.util
import os
import shutil
import tempfile
import time
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, NoReturn, Optional, Sequence, Set, Tuple

from debian.deb822 import Release

from ship import run
from ship.environments.archive import Archive
from ship.log import die
from ship.environments.root import Package, deb_name
from ship.words.sums import checksum

# Where each archive's files are kept.
MIRROR, SECURITY = "debian", "debian-security"
# The keyring of a root that Debian's InRelease files are checked with.
KEYRING = Path("usr/share/keyrings/debian-archive-keyring.gpg")
# apt's own index targets, a line each.
INDEXTARGETS = ("apt-get", "indextargets", "--format",
                "$(RELEASE)|$(METAKEY)|$(COMPRESSIONTYPES)|$(CREATED_BY)")
# Downloads at once: the archive's answers take longer than its bytes.
DOWNLOADS = 8
# How many times a download is tried again.
RETRIES = 3


@dataclass(frozen=True)
class Target:
    """An index that apt reads in an environment: its distribution, its name
    in the InRelease (main/binary-amd64/Packages), the compressions that apt
    asks for in turn, and whether it lists packages."""
    distribution: str
    name: str
    compressions: Tuple[str, ...]
    packages: bool


@dataclass(frozen=True)
class Entry:
    """A package as its index lists it: the address of its archive, its file
    there, its size and SHA-256."""
    address: str
    filename: str
    size: int
    sha256: str


def lost(message: str, *, hint: Optional[str] = None) -> NoReturn:
    """Stops the release, whose inputs could not be kept, saying why."""
    die(f"release: {message}; the inputs were not kept", hint=hint)


def require() -> None:
    """Stops before anything is made where this machine lacks what keeping
    the inputs takes: gpgv, and apt's parser of the indices."""
    lacks = [package for package, missing in (
        ("gpgv", shutil.which("gpgv") is None),
        ("python3-apt", importlib.util.find_spec("apt_pkg") is None)) if missing]
    if lacks:
        die(f"release: keeping the inputs takes {' and '.join(lacks)}, which this machine "
            "lacks; nothing was done", hint=f"sudo apt-get install {' '.join(lacks)}")


def directory(archive: Archive, address: str) -> str:
    """Where the files of the archive at address are kept."""
    return SECURITY if address == archive.security else MIRROR


def targets(lines: str) -> List[Target]:
    """The targets in apt-get indextargets' lines (INDEXTARGETS)."""
    found = []
    for line in lines.splitlines():
        distribution, name, compressions, kind = line.split("|")
        found.append(Target(distribution, name, tuple(compressions.split()), kind == "Packages"))
    return found


def fetch(url: str, path: Path) -> Tuple[int, str]:
    """Downloads url to path; its size and SHA-256. A download that the
    network failed (not one that the server refused) is tried again, as
    apt does (Acquire::Retries), after 1, 2 and 4 s."""
    path.parent.mkdir(parents=True, exist_ok=True)
    attempt = 0
    while True:
        digest, size = hashlib.sha256(), 0
        try:
            with urllib.request.urlopen(url, timeout=120) as answer, path.open("wb") as file:
                while chunk := answer.read(1 << 20):
                    digest.update(chunk)
                    file.write(chunk)
                    size += len(chunk)
            return size, digest.hexdigest()
        except OSError as error:
            refused = isinstance(error, urllib.error.HTTPError) and error.code < 500
            if refused or attempt == RETRIES:
                lost(f"{url} could not be downloaded ({error})",
                     hint="Once the archive answers, make the release again.")
            time.sleep(2 ** attempt)
            attempt += 1


def fetch_all(files: Sequence[Tuple[str, Path, Tuple[int, str]]], listed: str) -> None:
    """Downloads each (url, path, its size and SHA-256 as listed), several at
    once; stops at one that is not the file listed."""
    with ThreadPoolExecutor(DOWNLOADS) as pool:
        got = list(pool.map(lambda file: fetch(file[0], file[1]), files))
    for (url, _, expected), answer in zip(files, got):
        if answer != expected:
            lost(f"{url} is not the file that {listed} lists (size and SHA-256)",
                 hint="The archive may be changing: make the release again in a while.")


def signed(inrelease: Path, keyring: Path, url: str) -> Release:
    """The InRelease's signed text, once gpgv has found a good signature of a
    key of keyring on it (its status lines, on standard output)."""
    with tempfile.TemporaryDirectory() as directory:
        text = Path(directory, "Release")
        done = run.result(["gpgv", "--status-fd", "1", "--keyring", str(keyring),
                           "--output", str(text), str(inrelease)], what="release")
        status = {line.split()[1] for line in done.stdout.splitlines()
                  if line.startswith("[GNUPG:] ") and len(line.split()) > 1}
        if done.status != 0 or not {"GOODSIG", "VALIDSIG"} <= status:
            lost(f"{url} is not signed by a key of {keyring} (gpgv: {done.stderr.strip()})")
        with text.open(encoding="utf-8") as file:
            return Release(file)


def link(source: Path, path: Path) -> None:
    """path as another name of source (a copy where it cannot be one)."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.unlink(missing_ok=True)
    try:
        os.link(source, path)
    except OSError:
        shutil.copyfile(source, path)


def keep_indices(archive: Archive, suite: str, keyring: Path, wanted: Sequence[Package],
                 found: Sequence[Target], out: Path) -> Tuple[Dict[Tuple[str, str, str], Entry],
                                                              int, int]:
    """Keeps in out each suite's InRelease, checked, and each index of found
    that it lists, checked against it (also as by-hash/SHA256/SUM where the
    InRelease says that apt asks so); of each package of wanted, by (name,
    architecture, version), the entry that the indices list, and how many
    files were kept, and their bytes."""
    keys = {(*package.name.split(":"), package.version) for package in wanted}
    entries: Dict[Tuple[str, str, str], Entry] = {}
    files = size = 0
    for address, distribution in archive.suites(suite):
        dists = out / directory(archive, address) / "dists" / distribution
        url = f"{address}/dists/{distribution}/InRelease"
        files, size = files + 1, size + fetch(url, dists / "InRelease")[0]
        release = signed(dists / "InRelease", keyring, url)
        if release.get("Codename") != distribution:
            lost(f"{url} is the InRelease of {release.get('Codename')}, not of {distribution}")
        sums = {line["name"]: (int(line["size"]), line["sha256"])
                for line in release.get("SHA256", [])}
        chosen = listed_indices(url, sums, [t for t in found if t.distribution == distribution])
        fetch_all([(f"{address}/dists/{distribution}/{name}", dists / name, sums[name])
                   for _, name in chosen], f"its InRelease, {url},")
        for target, name in chosen:
            path = dists / name
            if release.get("Acquire-By-Hash") == "yes":
                link(path, path.parent / "by-hash/SHA256" / sums[name][1])
            files, size = files + 1, size + sums[name][0]
            if target.packages:
                add_entries(path, address, keys, entries)
    return entries, files, size


def listed_indices(url: str, sums: Dict[str, Tuple[int, str]], found: Sequence[Target]
                   ) -> List[Tuple[Target, str]]:
    """Each index of found with the name under which the InRelease at url
    lists it, in the first of its compressions that it lists."""
    chosen = []
    for target in found:
        names = [target.name + ("" if kind == "uncompressed" else f".{kind}")
                 for kind in target.compressions]
        listed = [name for name in names if name in sums]
        if not listed:
            lost(f"{url} lists no {target.name}, which apt read in the environment of this "
                 "Debian release")
        chosen.append((target, listed[0]))
    return chosen


def add_entries(path: Path, address: str, keys: Set[Tuple[str, ...]],
                entries: Dict[Tuple[str, str, str], Entry]) -> None:
    """The entries of the Packages index at path of the packages keys, each
    the first that an index lists."""
    import apt_pkg

    with apt_pkg.TagFile(str(path)) as tags:
        for section in tags:
            key = (section["Package"], section["Architecture"], section["Version"])
            if key in keys and key not in entries:
                entries[key] = Entry(address, section["Filename"], int(section["Size"]),
                                     section["SHA256"])


def keep(archive: Archive, suite: str, title: str, keyring: Path, wanted: Sequence[Package],
         found: Sequence[Target], caches: Sequence[Path], out: Path) -> Tuple[int, int, int]:
    """Keeps in out the indices of the environment of suite and every package
    of wanted (its list of packages), each taken from a package cache where
    it is the archive's, else downloaded; how many packages and other
    files, and the bytes of all."""
    entries, indices, size = keep_indices(archive, suite, keyring, wanted, found, out)
    unlisted = sorted(f"{package.name} {package.version}" for package in wanted
                      if (*package.name.split(":"), package.version) not in entries)
    if unlisted:
        lost(f"the archive's indices no longer list these packages of the environment of "
             f"{title}: {', '.join(unlisted)}", hint="The archive has moved on since the "
             "environment was checked: make the release again, which makes the environment anew.")
    downloads = []
    for (name, arch, version), entry in sorted(entries.items()):
        path = out / directory(archive, entry.address) / entry.filename
        expected = entry.size, entry.sha256
        if path.exists() and checksum(path) == expected:
            continue
        cached = [directory / deb_name(name, version, arch) for directory in caches]
        same = [deb for deb in cached if deb.is_file() and checksum(deb) == expected]
        if same:
            link(same[0], path)
            continue
        downloads.append((f"{entry.address}/{entry.filename}", path, expected))
    fetch_all(downloads, "the archive's index")
    return len(entries), indices, size + sum(entry.size for entry in entries.values())

"""What a making of an environment says while mmdebstrap works, which is
silent for minutes: every few seconds the packages in the new root so far
(the cache's copied in, then apt's downloads, each checked by apt before it
is moved there) and how many of them dpkg has unpacked and configured there,
by its status file; then the bytes of the root packed. When the making is
interrupted, the packages downloaded so far are kept in the package cache
for the next making, which checks them again before it uses them. What the
making's own hooks say (ship/environments/cache.py) it finds in mmdebstrap's log, each
line marked."""

import shutil
import threading
import time
from pathlib import Path
from typing import List, Tuple

from debian import deb822

from ship.environments.cache import MARK
from ship.log import say

# How often the watch says where the making is, in seconds.
EVERY = 5
# dpkg's states of a package unpacked, and of one configured too.
UNPACKED = ("unpacked", "half-configured")
CONFIGURED = ("triggers-awaited", "triggers-pending", "installed")


class Watch:
    def __init__(self, name: str, scratch: Path, cache: Path, log: Path) -> None:
        self.name, self.scratch, self.cache, self.log = name, scratch, cache, log
        self.bytes_packed = 0
        self.read = 0
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def downloaded(self) -> List[Path]:
        """The packages in the new root's apt cache, complete and checked:
        apt keeps a download in partial/ until then."""
        found = []
        for archives in self.scratch.glob("*/var/cache/apt/archives"):
            try:
                found += [deb for deb in archives.iterdir() if deb.suffix == ".deb"]
            except OSError:
                continue
        return found

    def relay(self) -> None:
        """Shows the marked lines of the log, whole, since it last looked."""
        try:
            with self.log.open("rb") as log:
                log.seek(self.read)
                written = log.read()
        except OSError:
            return
        whole = written[:written.rfind(b"\n") + 1]
        self.read += len(whole)
        for line in whole.decode("utf-8", errors="replace").splitlines():
            if line.startswith(MARK):
                say(line.removeprefix(MARK))

    def installed(self) -> Tuple[int, int]:
        """How many packages dpkg has unpacked in the new root so far, and how
        many of those it has configured, as its status file says."""
        unpacked = configured = 0
        for status in self.scratch.glob("*/var/lib/dpkg/status"):
            try:
                with status.open("rb") as file:
                    paragraphs = list(deb822.Deb822.iter_paragraphs(file, fields=["Status"],
                                                                    use_apt_pkg=True))
            # apt_pkg's parser fails with SystemError.
            except (OSError, SystemError):
                continue
            states = [paragraph.get("Status", "").rpartition(" ")[2] for paragraph in paragraphs]
            unpacked += sum(state in UNPACKED + CONFIGURED for state in states)
            configured += sum(state in CONFIGURED for state in states)
        return unpacked, configured

    def where(self, taken: str) -> str:
        """Where the making is, after taken."""
        if self.bytes_packed:
            return f"{self.bytes_packed / 1e6:.0f} MB of the new root packed after {taken}"
        debs = self.downloaded()
        size = sum(deb.stat().st_size for deb in debs if deb.exists())
        unpacked, configured = self.installed()
        return (f"{len(debs)} packages, {size / 1e6:.0f} MB, of which dpkg has unpacked "
                f"{unpacked} and configured {configured}, in the new root after {taken}")

    def run(self) -> None:
        start = time.monotonic()
        while not self.ended.wait(EVERY):
            self.relay()
            say(f"environment {self.name}: {self.where(f'{time.monotonic() - start:.0f} s')}")

    def packed(self, count: int) -> None:
        self.bytes_packed = count

    def interrupted(self) -> None:
        """Keeps in the cache what the making downloaded, before it ends."""
        self.stop()
        for deb in self.downloaded():
            if not (self.cache / deb.name).exists():
                try:
                    shutil.copyfile(deb, self.cache / f".{deb.name}.part")
                    (self.cache / f".{deb.name}.part").rename(self.cache / deb.name)
                except OSError:
                    continue

    def stop(self) -> None:
        if not self.ended.is_set():
            self.ended.set()
            self.thread.join()
            self.relay()

"""What a making of an environment says while mmdebstrap works, which is
silent for minutes: every few seconds the packages in the new root so far
(the cache's copied in, then apt's downloads, each checked by apt before it
is moved there), then the bytes of the root packed; and, when the making is
interrupted, the packages downloaded so far kept in the package cache for
the next making, which checks them again before it uses them. What the
making's own hooks say (ship/cache.py) it finds in mmdebstrap's log, each
line marked."""

import shutil
import threading
import time
from pathlib import Path
from typing import List

from ship.cache import MARK
from ship.log import say

# How often the watch says where the making is, in seconds.
EVERY = 5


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

    def run(self) -> None:
        start = time.monotonic()
        while not self.ended.wait(EVERY):
            self.relay()
            taken = f"{time.monotonic() - start:.0f} s"
            if self.bytes_packed:
                line = f"{self.bytes_packed / 1e6:.0f} MB of the new root packed after {taken}"
            else:
                debs = self.downloaded()
                size = sum(deb.stat().st_size for deb in debs if deb.exists())
                line = f"{len(debs)} packages, {size / 1e6:.0f} MB, in the new root after {taken}"
            say(f"environment {self.name}: {line}")

    def packed(self, count: int) -> None:
        self.bytes_packed = count

    def interrupted(self) -> None:
        """Keeps in the cache what the making downloaded, before it ends."""
        self.stop()
        kept = 0
        for deb in self.downloaded():
            if not (self.cache / deb.name).exists():
                try:
                    shutil.copyfile(deb, self.cache / f".{deb.name}.part")
                    (self.cache / f".{deb.name}.part").rename(self.cache / deb.name)
                    kept += 1
                except OSError:
                    continue
        say(f"environment {self.name}: interrupted while it was made; mmdebstrap removes the "
            f"half-made root, and the {kept} packages it had downloaded are kept in "
            f"{self.cache} for the next making")

    def stop(self) -> None:
        if not self.ended.is_set():
            self.ended.set()
            self.thread.join()
            self.relay()

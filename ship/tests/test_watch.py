from pathlib import Path

import pytest

from ship.environments.watch import Watch


def test_an_interrupted_making_keeps_what_it_had_downloaded(
        tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    archives = tmp_path / "scratch/mmdebstrap.x/var/cache/apt/archives"
    (archives / "partial").mkdir(parents=True)
    (archives / "make_4.3-4.1_amd64.deb").write_bytes(b"make")
    (archives / "gzip_1.12-1_amd64.deb").write_bytes(b"gzip")
    # Not yet complete, so not yet checked by apt.
    (archives / "partial/perl_5.36.0-7_amd64.deb").write_bytes(b"pe")
    cache = tmp_path / "cache"
    cache.mkdir()
    (cache / "gzip_1.12-1_amd64.deb").write_bytes(b"gzip")
    log = tmp_path / "trixie.making.log"
    log.write_text("I: mmdebstrap's own\nfriday13: the package cache c: 1 packages are the "
                   "archive's\nfriday13: not yet a whole line")
    watch = Watch("Debian 12 (bookworm)", tmp_path / "scratch", cache, log)
    watch.interrupted()
    assert sorted(path.name for path in cache.iterdir()) == [
        "gzip_1.12-1_amd64.deb", "make_4.3-4.1_amd64.deb"]
    assert (cache / "make_4.3-4.1_amd64.deb").read_bytes() == b"make"
    assert capsys.readouterr().err.splitlines() == [
        "the package cache c: 1 packages are the archive's"]


# A root as dpkg leaves it while it installs: each state of a package.
STATUS = """\
Package: base-files
Status: install ok installed

Package: libc6
Architecture: amd64
Status: install ok triggers-pending

Package: perl
Status: install ok half-configured

Package: make
Status: install ok unpacked

Package: gzip
Status: install ok not-installed
"""


def test_the_progress_moves_as_dpkg_unpacks_and_configures(tmp_path: Path) -> None:
    root = tmp_path / "scratch/mmdebstrap.x"
    (root / "var/cache/apt/archives").mkdir(parents=True)
    for name in ("make_4.3-4.1_amd64.deb", "perl_5.36.0-7_amd64.deb"):
        (root / "var/cache/apt/archives" / name).write_bytes(b"x" * 600000)
    watch = Watch("Debian 13 (trixie)", tmp_path / "scratch", tmp_path, tmp_path / "log")
    watch.stop()
    assert watch.where("3 s") == ("2 packages, 1 MB, of which dpkg has unpacked 0 and "
                                  "configured 0, in the new root after 3 s")
    (root / "var/lib/dpkg").mkdir(parents=True)
    (root / "var/lib/dpkg/status").write_text(STATUS, encoding="utf-8")
    assert watch.where("9 s") == ("2 packages, 1 MB, of which dpkg has unpacked 4 and "
                                  "configured 2, in the new root after 9 s")
    watch.packed(7_000_000)
    assert watch.where("20 s") == "7 MB of the new root packed after 20 s"

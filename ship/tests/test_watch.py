from pathlib import Path

import pytest

from ship.watch import Watch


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
    assert capsys.readouterr().err.splitlines()[-2:] == [
        "the package cache c: 1 packages are the archive's",
        "environment Debian 12 (bookworm): interrupted while it was made; mmdebstrap removes "
        f"the half-made root, and the 1 packages it had downloaded are kept in {cache} for the "
        "next making"]

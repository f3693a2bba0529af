import os
from pathlib import Path

import pytest

from ship import config, environment, tables


def test_each_release_holds_its_cross_compilers_sysroots_and_targets() -> None:
    project = tables.load()
    packages, sysroots = environment.contents(project, "bookworm", "amd64")
    assert sysroots == [arch.name for arch in project.architectures if arch.suite == "bookworm"]
    assert "g++-s390x-linux-gnu" in packages and "wine" not in packages
    packages, sysroots = environment.contents(project, "trixie", "amd64")
    # The host's own architecture is built natively, and its release holds
    # the release's tools.
    assert "amd64" not in sysroots and "g++-x86_64-linux-gnu" not in packages
    assert {"wine", "apt-utils", "python3-apt"} <= set(packages)


def write_root(environments: Path, suite: str, lines: str) -> None:
    listed = environments / suite / "etc/friday13/packages"
    listed.parent.mkdir(parents=True)
    listed.write_text(lines)


def test_the_cache_keeps_what_every_environment_was_made_of(
        tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    write_root(tmp_path, "bookworm", "amd64 gzip:amd64 1.12-1 gzip\n"
                                     "amd64 libc6:amd64 2.36-9+deb12u13 glibc\n")
    write_root(tmp_path, "trixie", "amd64 gzip:amd64 1.13-1 gzip\n"
                                   "amd64 perl:amd64 1:5.40.1-6 perl\n")
    settings.debs.mkdir()
    kept = ["gzip_1.12-1_amd64.deb", "gzip_1.13-1_amd64.deb", "libc6_2.36-9+deb12u13_amd64.deb",
            "perl_1%3a5.40.1-6_amd64.deb"]
    for name in kept + ["gzip_1.11-1_amd64.deb", "notes.txt"]:
        (settings.debs / name).touch()
    environment.prune_cache(settings)
    assert sorted(path.name for path in settings.debs.iterdir()) == sorted(kept + ["notes.txt"])
    assert "keeps the 4 packages that the environments were made of, 1 removed" in \
        capsys.readouterr().err


def test_a_half_made_root_is_removed_whatever_its_modes(tmp_path: Path) -> None:
    root = tmp_path / ".trixie.new"
    (root / "usr/share/doc").mkdir(parents=True)
    (root / "usr/share/doc/copyright").write_text("x")
    (root / "usr/bin").symlink_to("/usr/bin")
    os.chmod(root / "usr/share", 0o555)
    os.chmod(root / "usr", 0o500)
    environment.remove_root(root)
    assert not root.exists()
    environment.remove_root(root)

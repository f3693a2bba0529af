import os
from pathlib import Path

import pytest

from ship import config, tables
from ship.environments import environment
from ship.environments.root import SYSROOT_PACKAGES, packages_file


def test_each_release_holds_its_cross_compilers_sysroots_and_targets() -> None:
    project = tables.load()
    for release in project.releases:
        packages, sysroots = environment.contents(project, release.name, "amd64")
        # The host's own architecture is built natively.
        assert sysroots == [arch.name for arch in project.architectures
                            if arch.suite == release.name and arch.name != "amd64"]
        for arch in project.architectures:
            cross = f"g++-{arch.triplet}"
            assert (cross in packages) == (arch.name in sysroots), (release.name, cross)
        others = [other for other in project.others if other.suite == release.name]
        assert all(set(other.packages) <= set(packages) for other in others)
        assert ("wine" in packages) == any(other.name == "windows" for other in others)
    # The host's release holds the release's tools.
    packages, _ = environment.contents(project, project.architecture("amd64").suite, "amd64")
    assert {"apt-utils", "python3-apt"} <= set(packages)


def write_root(environments: Path, suite: str, lines: str) -> None:
    listed = packages_file(environments / suite)
    listed.parent.mkdir(parents=True)
    listed.write_text(lines)


def test_a_root_whose_sysroots_hold_other_packages_is_made_again(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    project = tables.load()
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    suite = project.architecture("arm64").suite
    write_root(tmp_path, suite, "amd64 gzip:amd64 1.13-1 gzip\n")
    (tmp_path / suite / environment.CONTENTS).write_text(
        environment.contents_line(*environment.contents(project, suite, "amd64")))
    monkeypatch.setattr(environment, "SYSROOT_PACKAGES",
                        (*SYSROOT_PACKAGES, "libfoo-dev"))
    assert environment.check(settings, project, suite, "amd64", None, True) == \
        "it was made of other packages"


def test_a_release_s_cache_keeps_what_its_environment_was_made_of(
        tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    write_root(tmp_path, "trixie", "amd64 gzip:amd64 1.13-1 gzip\n"
                                   "amd64 perl:amd64 1:5.40.1-6 perl\n")
    kept = ["gzip_1.13-1_amd64.deb", "perl_1%3a5.40.1-6_amd64.deb"]
    for name in kept + ["gzip_1.12-1_amd64.deb", "notes.txt"]:
        (tmp_path / "debs/trixie").mkdir(parents=True, exist_ok=True)
        (tmp_path / "debs/trixie" / name).touch()
    # What earlier versions kept beside all releases' packages.
    (tmp_path / "debs/make_4.3-4.1_amd64.deb").touch()
    environment.prune_cache(settings, "trixie")
    assert sorted(path.name for path in (tmp_path / "debs/trixie").iterdir()) == sorted(
        kept + ["notes.txt"])
    assert not list((tmp_path / "debs").glob("*.deb"))
    assert "keeps the 2 packages that the environment was made of, 2 removed" in \
        capsys.readouterr().err


def test_makings_of_two_releases_at_once_keep_both_caches(tmp_path: Path) -> None:
    """One making ends while the other, of another release, is storing the
    packages it downloaded, which no root names yet: neither prunes the
    other's, in either order."""
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    for suite, package in (("bookworm", "gzip_1.12-1_amd64.deb"),
                           ("trixie", "gzip_1.13-1_amd64.deb")):
        environment.cache(settings, suite).mkdir(parents=True)
        (environment.cache(settings, suite) / package).touch()
    write_root(tmp_path, "bookworm", "amd64 gzip:amd64 1.12-1 gzip\n")
    environment.prune_cache(settings, "bookworm")
    assert (tmp_path / "debs/trixie/gzip_1.13-1_amd64.deb").exists()
    write_root(tmp_path, "trixie", "amd64 gzip:amd64 1.13-1 gzip\n")
    environment.prune_cache(settings, "trixie")
    assert (tmp_path / "debs/bookworm/gzip_1.12-1_amd64.deb").exists()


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


def test_a_failed_making_shows_apt_s_reason_whatever_the_command_s_length() -> None:
    """mmdebstrap repeats the apt command of every package after the reason."""
    log = "I: " + "x\n" * 500 + "E: Version '0-changed' for 'gzip' was not found\n" \
        f"E: setup failed: E: apt-get install {'p=1 ' * 5000}failed\nE: mmdebstrap failed to run\n"
    shown = environment.ending(log)
    assert "E: Version '0-changed' for 'gzip' was not found" in shown
    assert shown[-1] == "E: mmdebstrap failed to run"
    assert max(map(len, shown)) <= 404

import os
from pathlib import Path
from typing import List, Optional

import pytest

from ship import config, formats, run, tables
from ship.environments import archive, environment, updates
from ship.words import plan
from ship.log import Fault
from ship.environments.root import SYSROOT_PACKAGES, packages_file


def test_each_release_holds_its_cross_compilers_sysroots_and_targets() -> None:
    project = tables.load()
    for release in project.releases:
        packages, sysroots = environment.contents(project, formats.needs(), release.name, "amd64")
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
    packages, _ = environment.contents(project, formats.needs(),
                                       project.architecture("amd64").suite, "amd64")
    assert {"apt-utils", "python3-apt"} <= set(packages)


def test_the_roots_hold_what_the_formats_declare(monkeypatch: pytest.MonkeyPatch) -> None:
    project = tables.load()
    own, windows = project.architecture("amd64").suite, project.target_suite("windows")
    other = next(release.name for release in project.releases
                 if release.name not in (own, windows))
    declared = plan.Format(lambda *_: [], needs=(
        plan.Needs(("hello",)), plan.Needs(("cowsay", "sl"), "windows")))
    monkeypatch.setattr(formats, "FORMATS", (*formats.FORMATS, declared))
    held = {suite: environment.contents(project, formats.needs(), suite, "amd64")[0]
            for suite in (own, windows, other)}
    assert "hello" in held[own] and {"cowsay", "sl"} <= set(held[windows])
    assert not {"hello", "cowsay", "sl"} & set(held[other])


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
        environment.contents_line(*environment.contents(project, formats.needs(), suite, "amd64")))
    monkeypatch.setattr(environment, "SYSROOT_PACKAGES",
                        (*SYSROOT_PACKAGES, "libfoo-dev"))
    assert environment.check(settings, project, formats.needs(), suite, "amd64", None, True) == \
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


EXPIRED = ("E: Release file for http://127.0.0.1:8000/debian-security/dists/bookworm-security/"
           "InRelease is expired (invalid since 353d 8h 48min). Updates for this repository "
           "will not be applied.\n")
NOT_YET = ("E: Release file for http://127.0.0.1:8000/debian/dists/bookworm/InRelease is not "
           "valid yet (invalid for another 2d 3h 1min). Updates for this repository will not "
           "be applied.\n")


@pytest.mark.parametrize("words, said", [
    (EXPIRED, "out of date by this machine's clock, which says 20.*\n  Release file for "
              r"\S+bookworm-security/InRelease is expired \(invalid since 353d 8h 48min\)"),
    (NOT_YET, r"out of date .*\n  Release file for \S+ is not valid yet \(invalid for another"),
    ("E: Failed to fetch http://127.0.0.1:8000/debian/dists/bookworm/InRelease  Could not "
     "connect\n", "the archive could not be reached"),
    (None, "the archive could not be reached"),
], ids=["expired", "not yet valid", "unreachable", "no words"])
def test_the_archive_s_check_runs_on_the_real_clock_and_names_a_dated_refusal(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, words: Optional[str],
        said: str) -> None:
    """A clock shifted for the builds (FAKETIME) does not reach the check; an
    out-of-date Release file is said as apt says it, not as an outage."""
    monkeypatch.setenv("FAKETIME", "+358days")
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    monkeypatch.setattr(archive, "find", lambda: archive.Archive(
        "http://127.0.0.1:9/debian", "http://127.0.0.1:9/debian-security"))
    commands: List[List[str]] = []

    def apt_fails(command: List[str], **_: object) -> int:
        commands.append(command)
        if words is not None:
            (tmp_path / "bookworm.check" / updates.UPDATE_LOG).write_text(words)
        return 1

    monkeypatch.setattr(run, "status", apt_fails)
    with pytest.raises(Fault, match=said):
        environment._updated(settings, tables.load(), "bookworm")
    assert "FAKETIME" not in commands[0] and "LD_PRELOAD" not in commands[0]


@pytest.mark.parametrize("words, said", [
    ("tar: ./usr/lib/x.so: Cannot write: No space left on device\n",
     "environment Debian 13 amd64: the disk filled up while mmdebstrap made the root (No space "
     "left on device, as the end of its log, {log}, above says); free now: {environments} "),
    ("E: Failed to fetch http://h/x.deb 404 Not Found\n",
     "environment Debian 13 amd64: the archive failed, or mmdebstrap could not make the root "
     "(mmdebstrap and tar: status 1;0), as the end of its log, {log}, above says"),
], ids=["a full disk", "the archive"])
def test_a_full_disk_is_said_to_be_one(tmp_path: Path, words: str, said: str) -> None:
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    log = environment.making_log(settings, "trixie")
    log.write_text(f"I: extracting\n{words}")
    message = environment.failed(settings, "trixie", "Debian 13", "amd64", [1, 0])
    assert message.startswith(f"I: extracting\n{words}")
    assert said.format(log=log, environments=tmp_path) in message
    assert ("FRIDAY13_ENVIRONMENTS (the environments)" in message) == ("No space" in words)


def test_apt_s_words_while_the_sysroots_are_made_go_to_stderr(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capfd: pytest.CaptureFixture[str]
        ) -> None:
    """Standard output carries only what a command answers."""
    settings = config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0)
    monkeypatch.setattr(environment, "_bootstrap", lambda *_: [0, 0])
    monkeypatch.setattr(environment, "in_root", lambda *_, **__: [
        "sh", "-c", 'echo "Get:1 http://h.invalid/debian trixie InRelease"', "sh"])
    (tmp_path / "new").mkdir()
    environment._fill(settings, tables.load(), formats.needs(), "trixie", "amd64", None,
                      tmp_path / "new")
    out, err = capfd.readouterr()
    assert out == "" and "Get:1 http://h.invalid/debian trixie InRelease\n" in err

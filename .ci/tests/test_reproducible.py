"""The one rebuild: the release again (after the one root made, with its
inputs kept), from its build record, by an ordinary user with a range of
subordinate ids, in a second clone in another directory, under another
umask, without its tests, which change no byte, signed with the same key
at another time (no signature is in SHA256SUMS), in that user's own
environments (~/.cache/friday13), made anew at the recorded versions, with
no network but its own 127.0.0.1, where the release's kept inputs are
served as Debian's archive: it must come out the same, down to
SHA256SUMS. A second release and a command in an environment, started
meanwhile in the same checkout, wait for it to end. Then, against the one
rebuild: kept inputs with a package's byte changed, or an index signed by
another key than Debian's, stop a rebuild as its first environment is
made, naming the file; a command that writes into its root fails and
leaves it as it was; a record with a checksum that the rebuild does not
give names the artifact; a package at a version that the archive does not
have stops a rebuild before it builds, naming both, its downloads through
apt-cacher-ng as the proxy. And apt takes an index past its Valid-Until
only with the settings of a root made at a record's versions."""

import hashlib
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from accounts import Key
from checks import differences
from processes import environ, fails, flat, run
from project import INPUTS, SHIP, Project
from servers import Servers
from rebuilds import HOST, PORT, VARIED, Rebuild
from ship.environments import environment, inputs
from ship.release import record
from ship.words import sums
from ship.environments.root import packages_file


def assert_last_kept(rebuild: Rebuild, said: str) -> None:
    """A rebuild that failed left the release that the one before made in
    build/release/, as it was, and said so."""
    assert f"{rebuild.clone}/build/release still holds the release " in flat(said)
    assert (rebuild.clone / "build/release/SHA256SUMS").read_bytes() == \
        (rebuild.rebuilt / "SHA256SUMS").read_bytes()


def test_the_rebuild_gives_the_same_sha256sums(rebuild: Rebuild, release: Path,
                                               project: Project) -> None:
    found = differences(release, rebuild.rebuilt)
    assert not found, found
    assert (rebuild.rebuilt / "SHA256SUMS").read_bytes() == (release / "SHA256SUMS").read_bytes()
    assert (rebuild.rebuilt / rebuild.record.name).read_bytes() == rebuild.record.read_bytes()
    assert (rebuild.clone / "build/release/SHA256SUMS").owner() == rebuild.user.name
    for release_ in project.tables.releases:
        assert f"environment {release_.title}: made in {rebuild.environments}/{release_.name}, " \
            in rebuild.logs["same"]
    # Each suite's index came from the kept inputs, and nothing that apt
    # asked for was missing there.
    served = rebuild.served.read_text()
    for release_ in project.tables.releases:
        for address, distribution in project.archive.suites(release_.name):
            kept = inputs.directory(project.archive, address)
            assert f'"GET /{kept}/dists/{distribution}/InRelease HTTP/1.1" 200' in served
    assert '" 404 ' not in served, served


def test_what_of_a_varied_machine_reaches_a_command_in_an_environment(
        release: Path, project: Project) -> None:
    """The rebuild's variations: the clock and the host name reach a command
    in an environment; the time zone and the locale do not, which the
    environments fix."""
    shown = 'echo "$TZ|$LC_ALL|$(date +%Y)|$(hostname)"'
    seen = run(["unshare", "--uts", "sh", "-c", f'hostname {HOST[0]} && exec "$@"', "sh",
                *SHIP, "run", f"linux-{project.host}", "sh", "-c", shown],
               env=environ(FRIDAY13_OFFLINE="1", **VARIED)).splitlines()[-1]
    zone, locale, year, host = seen.split("|")
    assert (zone, locale, host) == ("UTC", "C", HOST[0])
    assert int(year) == time.gmtime(time.time() + 365 * 86400).tm_year


def test_a_difference_is_named_with_what_diffoscope_sees(tmp_path: Path) -> None:
    """A step that writes the current time: two releases of it differ, and
    the check names that file alone, with diffoscope's report."""
    for made in ("release", "rebuilt"):
        directory = tmp_path / made
        directory.mkdir()
        (directory / "same.txt").write_text("the same bytes\n")
        run(["sh", "-c", "date +%s.%N >stamp.txt"], cwd=directory)
        sums.write(directory, ["same.txt", "stamp.txt"])
    found = differences(tmp_path / "release", tmp_path / "rebuilt")
    assert found.startswith("stamp.txt differs, as diffoscope sees it:\n"), found
    assert f"--- {tmp_path}/release/stamp.txt" in found
    assert "same.txt" not in found


@pytest.mark.parametrize("change", ["a byte of a package", "an index signed by another key"])
def test_kept_inputs_that_debian_did_not_sign_stop_a_rebuild(
        rebuild: Rebuild, release: Path, project: Project, key: Key, work: Path,
        request: pytest.FixtureRequest, change: str) -> None:
    # The release makes its environments in this order: the first fails
    # soonest.
    suite = sorted(release_.name for release_ in project.tables.releases)[0]
    kept = INPUTS.parent / f"kept-{change.replace(' ', '-')}"
    # Hard links, which need the same file system, and go at the end.
    run(["cp", "-al", str(INPUTS), str(kept)])
    request.addfinalizer(lambda: shutil.rmtree(kept))
    if change == "a byte of a package":
        version = project.package(release, suite, project.host, f"gzip:{project.host}")
        [deb] = kept.rglob(f"gzip_{version}_{project.host}.deb")
        data = bytearray(deb.read_bytes())
        data[len(data) // 2] ^= 1
        deb.unlink()
        deb.write_bytes(bytes(data))
        named = [f"http://127.0.0.1:{PORT}/{deb.relative_to(kept)}", "Hash Sum mismatch"]
    else:
        inrelease = kept / inputs.MIRROR / "dists" / suite / "InRelease"
        keyring = project.environments / suite / inputs.KEYRING
        debian_s = subprocess.run(["gpgv", "--keyring", str(keyring), "--output", "-",
                                   str(inrelease)], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, check=True).stdout
        signed = subprocess.run(["gpg", "--batch", "--clearsign", "--local-user", key.name],
                                input=debian_s, env=key.env(), stdout=subprocess.PIPE,
                                check=True).stdout
        inrelease.unlink()
        inrelease.write_bytes(signed)
        named = [f"http://127.0.0.1:{PORT}/{inputs.MIRROR} {suite} InRelease", "NO_PUBKEY"]
    environments = rebuild.user.home / f"refused-{change.replace(' ', '-')}"
    said = fails(rebuild.offline(rebuild.record, kept, work / f"{kept.name}.log",
                                 FRIDAY13_ENVIRONMENTS=str(environments)))
    for text in named:
        assert text in said
    assert f"environment {project.tables.release(suite).title} {project.host}: the archive " \
           "failed" in flat(said)
    assert "source ..." not in said.splitlines(), "it began to build"
    assert_last_kept(rebuild, said)
    assert not (environments / suite).exists()


@pytest.mark.parametrize("pinned", [False, True])
def test_an_index_past_its_valid_until_stops_apt_only_when_not_pinned(tmp_path: Path, key: Key,
                                                                      pinned: bool) -> None:
    dists = tmp_path / "archive/dists/x"
    (dists / "main/binary-amd64").mkdir(parents=True)
    (dists / "main/binary-amd64/Packages").write_text("")
    day = 24 * 3600

    def date(seconds: float) -> str:
        return time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(seconds))

    release = (f"Codename: x\nDate: {date(time.time() - 2 * day)}\n"
               f"Valid-Until: {date(time.time() - day)}\nArchitectures: amd64\n"
               f"Components: main\nSHA256:\n {hashlib.sha256(b'').hexdigest()} 0 "
               "main/binary-amd64/Packages\n")
    (dists / "InRelease").write_bytes(subprocess.run(
        ["gpg", "--batch", "--clearsign", "--local-user", key.name], input=release.encode(),
        env=key.env(), stdout=subprocess.PIPE, check=True).stdout)
    for directory in ("lists/partial", "cache/archives/partial"):
        (tmp_path / directory).mkdir(parents=True)
    (tmp_path / "sources.list").write_text(
        f"deb [signed-by={key.public}] {(tmp_path / 'archive').as_uri()} x main\n")
    # Only these settings: none of this machine's own (mmdebstrap's apt
    # reads none either).
    settings = ['Dir::Etc::Parts "/nonexistent"', 'Dir::Etc::Main "/dev/null"',
                *(environment.PINNED_APT_OPTIONS if pinned else ())]
    (tmp_path / "apt.conf").write_text("".join(f"{setting};\n" for setting in settings))
    done = subprocess.run(
        ["apt-get", "update", "--error-on=any", f"-oDir::Etc::SourceList={tmp_path}/sources.list",
         "-oDir::Etc::SourceParts=/nonexistent", f"-oDir::State::Lists={tmp_path}/lists",
         f"-oDir::Cache={tmp_path}/cache", "-oAPT::Sandbox::User=root"],
        env={**os.environ, "APT_CONFIG": str(tmp_path / "apt.conf")}, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True, check=False)
    assert (done.returncode == 0) == pinned, done.stdout
    assert ("is expired" in done.stdout) != pinned, done.stdout


def test_a_second_release_and_a_command_wait_for_it(rebuild: Rebuild, project: Project) -> None:
    waited = rebuild.logs["second-release"].count(
        f"release: waiting for the release running in {rebuild.shuffled} to end")
    assert waited == 1
    assert f"records commit {'0123456789' * 4}" in flat(rebuild.logs["second-release"])
    assert rebuild.logs["second-command"].count(
        f"environment: waiting for the run that writes {rebuild.shuffled}/build/"
        f"linux-{project.host} to end") == 1
    assert rebuild.ends["second-release"] > rebuild.ends["same"]
    assert rebuild.ends["second-command"] > rebuild.ends["same"]


def test_a_write_into_the_root_fails_and_changes_nothing(rebuild: Rebuild,
                                                         project: Project) -> None:
    suite = project.tables.architecture(project.host).suite
    header = rebuild.environments / suite / "usr/include/stdio.h"
    before = header.read_bytes()
    said = fails(rebuild.user.command(rebuild.clone, SHIP + [
        "run", f"linux-{project.host}", "sh", "-c",
        'echo "#define FRIDAY13_CHANGED 1" >>/usr/include/stdio.h']))
    assert "cannot create /usr/include/stdio.h: Read-only file system" in said
    assert header.read_bytes() == before
    again = run(rebuild.user.command(rebuild.clone, SHIP + ["run", f"linux-{project.host}",
                                                            "true"]))
    assert f"environment {project.tables.release(suite).title}: every file of its packages is " \
           "as they made it" in again


def test_a_checksum_that_the_rebuild_does_not_give_is_named(rebuild: Rebuild,
                                                            project: Project) -> None:
    deb = project.deb(project.host)
    text = rebuild.record.read_text()
    changed = re.sub(rf"^ [0-9a-f]{{64}} ([0-9]+ {re.escape(deb)})$", rf" {'0' * 64} \1", text,
                     flags=re.M)
    assert len([1 for a, b in zip(text.splitlines(), changed.splitlines()) if a != b]) == 1
    path = rebuild.rebuilt.parent / "checksum.buildinfo"
    path.write_text(changed)
    names = [name for name, _, _ in record.read(rebuild.record).checksums]
    assert record.differences(record.read(path), rebuild.rebuilt, names) == [deb]


def test_a_version_that_the_archive_does_not_have_stops_before_building(
        rebuild: Rebuild, project: Project, servers: Servers, work: Path) -> None:
    suite = project.tables.architecture(project.host).suite
    text = rebuild.record.read_text()
    field = f"Installed-Build-Depends-{suite}-{project.host}:"
    lines, inside = [], False
    for line in text.splitlines():
        if not line.startswith(" "):
            inside = line == field
        if inside and line.startswith(f" gzip:{project.host} "):
            line = re.sub(r"\(= [^)]*\)", "(= 0-changed)", line)
        lines.append(line)
    changed = "\n".join(lines) + "\n"
    assert len([1 for a, b in zip(text.splitlines(), lines) if a != b]) == 1
    path = rebuild.user.home / "version.buildinfo"
    path.write_text(changed)
    run(["chown", f"{rebuild.user.name}:", str(path)])
    listed = packages_file(rebuild.environments / suite)
    before = listed.read_bytes()
    # From Debian's archive, through a proxy.
    port = servers.apt_cacher(work / "version-acng")
    said = fails(rebuild.release(path, http_proxy=f"http://127.0.0.1:{port}"))
    mirror = project.archive.mirror.split("://")[1]
    assert f"|{mirror}/dists/" in (work / "version-acng/log/apt-cacher.log").read_text()
    name = project.tables.release(suite).title
    assert f"environment {name} {project.host}: the archive failed" in flat(said)
    assert "E: Version '0-changed' for 'gzip' was not found" in said
    assert "source ..." not in said.splitlines(), "it began to build"
    assert_last_kept(rebuild, said)
    assert listed.read_bytes() == before

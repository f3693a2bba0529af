"""The one rebuild: the release again (after the one root made), from its
build record, by an ordinary user with a range of subordinate ids, in a
second clone in another directory, under another umask, without its tests,
which change no byte, signed with the same key at another time (no
signature is in SHA256SUMS), in that user's own environments
(~/.cache/friday13), made anew at the recorded versions (the packages that
the first ones were made of are not downloaded again), every download
through apt-cacher-ng as the proxy: it must come out the same, down to
SHA256SUMS. A second release and a command in an environment, started
meanwhile in the same checkout, wait for it to end. Then, against the one
rebuild: a command that writes into its root fails and leaves it as it
was; a record with a checksum that the rebuild does not give names the
artifact; a package at a version that the archive does not have stops a
rebuild before it builds, naming both."""

import re
from pathlib import Path

from conftest import SHIP, Project, fails, flat, run
from rebuilds import Rebuild
from ship import record


def test_the_rebuild_gives_the_same_sha256sums(rebuild: Rebuild, release: Path,
                                               project: Project) -> None:
    assert (rebuild.rebuilt / "SHA256SUMS").read_bytes() == (release / "SHA256SUMS").read_bytes()
    assert (rebuild.rebuilt / rebuild.record.name).read_bytes() == rebuild.record.read_bytes()
    assert (rebuild.clone / "build/release/SHA256SUMS").owner() == rebuild.user.name
    for release_ in project.tables.releases:
        assert f"environment {release_.title}: made in {rebuild.environments}/{release_.name}, " \
            in rebuild.logs["same"]
    assert f"|{project.archive.mirror.split('://')[1]}/dists/" in rebuild.acng_log.read_text()


def test_a_second_release_and_a_command_wait_for_it(rebuild: Rebuild, project: Project) -> None:
    waited = rebuild.logs["second-release"].count(
        f"release: waiting for the release running in {rebuild.clone} to end")
    assert waited == 1
    assert f"records commit {'0123456789' * 4}" in flat(rebuild.logs["second-release"])
    assert rebuild.logs["second-command"].count(
        f"environment: waiting for the run that writes {rebuild.clone}/build/"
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
        rebuild: Rebuild, project: Project) -> None:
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
    listed = rebuild.environments / suite / "etc/friday13/packages"
    before = listed.read_bytes()
    said = fails(rebuild.release(path))
    name = project.tables.release(suite).title
    assert f"environment {name} {project.host}: the archive failed" in flat(said)
    assert "E: Version '0-changed' for 'gzip' was not found" in said
    assert "source ..." not in said.splitlines(), "it began to build"
    assert not (rebuild.clone / "build/release").exists()
    assert listed.read_bytes() == before

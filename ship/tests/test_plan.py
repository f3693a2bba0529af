"""The release's plan for the real tables, signed and unsigned, fresh and
from a record: every download of the tables written by one step, every file
in SHA256SUMS, the record and the page or named as outside them, each bill
beside its download; and planted mistakes, each found."""

import dataclasses
import hashlib
import os
import shutil
import subprocess
from collections import Counter
from pathlib import Path
from typing import List

import pytest

from ship import __main__, config, tables
from ship.release import assembly, page
from ship.formats import authenticode
from ship.words import plan
from ship.formats import FORMATS, apt, dsc, oci, pacman, rpm, source, targets
from ship.log import Fault
from ship.words.plan import Artifact, Plan, Step

PROJECT = tables.load()
LIBCS = (("bookworm", "2.36-9+deb12u13"), ("trixie", "2.41-12"))


def facts(key: str = "", epoch: int = 1700000000) -> plan.Facts:
    """Signed with gpg and Authenticode (key), or neither."""
    return plan.Facts("1.0.0", "c0ffee", epoch, "amd64", "https://friday13.example.org",
                      "https://example.org/f", key, "F" * 40 if key else "", LIBCS,
                      code_signing=authenticode.SIGNS if key else "")


# Signed and unsigned; a rebuild from a record differs only by its time,
# which the record gives.
PLANS = {"signed": assembly.make(PROJECT, facts("key")),
         "unsigned": assembly.make(PROJECT, facts()),
         "from a record": assembly.make(PROJECT, facts("", 42))}


@pytest.mark.parametrize("made", PLANS.values(), ids=PLANS.keys())
def test_a_plan_of_the_real_tables_has_no_problem(made: Plan) -> None:
    assert assembly.problems(PROJECT, made) == []
    assert page.unshown(made, PROJECT) == []
    # No signature is summed: it is dated.
    assert not [a.name for a in made.artifacts()
                if a.summed and a.kind in (plan.SIGNATURE, oci.SIGNATURES)]
    # The record cannot name itself, nor the page, which names the record.
    assert set(made.recorded()) == set(made.summed()) - {
        artifact.name for artifact in made.of(plan.RECORD) + made.of(plan.PAGE)}


def test_what_a_signed_release_holds_that_an_unsigned_one_does_not() -> None:
    signed, unsigned = PLANS["signed"], PLANS["unsigned"]
    assert set(unsigned.names()) < set(signed.names())
    extra = set(signed.names()) - set(unsigned.names())
    assert {name.split("/")[0] for name in extra} == {
        "apt", "rpm", "arch", "friday13-archive-keyring.gpg", "friday13.sources",
        "SHA256SUMS.asc", "friday13-1.0.0-oci-signatures.tar",
        "friday13-1.0.0-win64.exe.p7s", "friday13-1.0.0-win64.msi.p7s"}
    # A signature is dated, and the rpm repository holds them; an
    # Authenticode signature is dated SOURCE_DATE_EPOCH.
    assert {name for name in extra if name not in signed.summed()} == {
        "apt/dists/stable/InRelease", "apt/dists/stable/Release.gpg", "SHA256SUMS.asc",
        "friday13-1.0.0-oci-signatures.tar", *(name for name in extra if name.startswith("rpm/")),
        *(name for name in extra if name.endswith(".sig"))}


def test_a_pacman_package_for_each_port_and_its_repository() -> None:
    made = PLANS["signed"]
    ported = {"amd64": "x86_64", "arm64": "aarch64", "armhf": "armv7h", "i386": "i686",
              "ppc64el": "powerpc64le", "riscv64": "riscv64"}
    assert {package.arch: package.name for package in made.of(pacman.PACKAGE)} == {
        debian: f"friday13-1.0.0-1-{arch}.pkg.tar.zst" for debian, arch in ported.items()}
    # The PKGBUILD reads the tarballs and the .debs; each package the
    # PKGBUILD too.
    linux = {f"linux-{arch.name}" for arch in PROJECT.architectures}
    assert set(made.step("pkgbuild").after) == linux
    assert set(made.step("pacman-riscv64").after) == {"pkgbuild", *linux}
    # Each repository: the package, its database and list of files, each
    # signed (dated), in arch/ARCH/ as pacman.conf's $arch names it.
    repositories = [name for name in made.names() if name.startswith("arch/")]
    assert repositories == sorted(
        f"arch/{arch}/{name}{signature}" for arch in ported.values()
        for name in (f"friday13-1.0.0-1-{arch}.pkg.tar.zst", "friday13.db", "friday13.files")
        for signature in ("", ".sig"))
    assert [name for name in repositories if name in made.recorded()] == [
        name for name in repositories if not name.endswith(".sig")]


def test_each_binary_download_has_its_bill_of_its_own_program() -> None:
    made = PLANS["unsigned"]
    bills = {bill.describes: bill for bill in made.of(plan.BOM)}
    downloads = [a for a in made.artifacts() if a.program]
    # One of a kind for each target at most; every architecture's of these.
    assert len({(download.kind, download.target) for download in downloads}) == len(downloads)
    kinds = Counter(download.kind for download in downloads)
    assert kinds[targets.DEB] == kinds[targets.TARBALL] == kinds[rpm.RPM] == len(
        PROJECT.architectures)
    assert kinds[pacman.PACKAGE] == len(PROJECT.ported())
    assert {d.program for d in downloads if d.kind == targets.TARBALL} == {"friday13_static"}
    for download in downloads:
        assert bills[download.name].name == f"{download.name}.cdx.json"
        if download.kind == oci.IMAGE:
            assert download.targets == [
                f"linux-{arch.name}" for arch in PROJECT.architectures]
            continue
        assert download.targets == [download.target]
        assert download.program in ("friday13", "friday13_static")
        assert plan.libraries(Path("/src/build/release-work/plan.json"), download) == Path(
            f"/src/build/{download.target}/notices/{download.program}.libraries")


def test_every_step_starts_after_what_it_reads() -> None:
    made = PLANS["signed"]
    assert set(made.step("rpm-arm64").after) == {"linux-arm64"}
    assert {"linux-armel", "linux-amd64"} <= set(made.step("apt-repository").after)
    assert set(made.step("download-page").after) >= {"record", "rpm-repository", "windows-zip"}
    assert "download-page" not in made.step("record").after
    assert made.step("signature").after == ("checksums",)
    # Each step comes after every step it waits for.
    seen: List[str] = []
    for step in made.steps:
        assert set(step.after) <= set(seen), step.name
        seen.append(step.name)


def test_a_step_may_read_the_page_and_come_after_it() -> None:
    """A step of a format's that reads the page, and writes what neither
    SHA256SUMS nor the record lists, comes after them both."""
    made = PLANS["signed"]
    late = Step("late", "", ("true",), (Artifact("late.txt", plan.Kind("late"), summed=False,
                                                 recorded=False, shown=False),),
                reads=("index.html",))
    steps = assembly.ordered([late, *made.steps])
    names = [step.name for step in steps]
    assert names.index("late") > names.index("download-page")
    assert steps[names.index("late")].after == ("download-page",)
    assert assembly.order_problems(dataclasses.replace(made, steps=tuple(steps))) == []


def test_read_back_as_it_was_written(tmp_path: Path) -> None:
    for made in PLANS.values():
        (tmp_path / "plan.json").write_text(made.render())
        assert plan.read(tmp_path / "plan.json") == made


def replaced(made: Plan, name: str, **changes: object) -> Plan:
    """The plan with the step name changed, or without changes left out
    (and so from what every other step starts after)."""
    if changes:
        steps = [dataclasses.replace(step, **changes) if step.name == name
                 else step for step in made.steps]
    else:
        steps = [dataclasses.replace(step, after=tuple(after for after in step.after
                                                       if after != name))
                 for step in made.steps if step.name != name]
    return dataclasses.replace(made, steps=tuple(steps))


def rpm_bill_of(made: Plan) -> Step:
    return made.step("sbom-friday13-1.0.0-1.x86_64.rpm")


@pytest.mark.parametrize("mistake, found", [
    (lambda made: replaced(made, "linux-s390x"),
     ["rpm-s390x reads friday13_1.0.0_s390x.deb, which no other step writes"]),
    (lambda made: replaced(made, "windows-zip"), [
        "friday13-VERSION-win64.zip of the row windows of cmake/downloads.txt names no file"]),
    (lambda made: replaced(made, "apt-sources"), ["friday13.sources of the row apt"]),
    (lambda made: replaced(made, "rpm-arm64", writes=(
        Artifact("friday13-1.0.0-1.x86_64.rpm", rpm.RPM, "linux-amd64"),)),
     ["friday13-1.0.0-1.x86_64.rpm is written by rpm-amd64, rpm-arm64"]),
    (lambda made: replaced(made, "distcheck", reads=("friday13-0.9.tar.gz",)),
     ["distcheck reads friday13-0.9.tar.gz, which no other step writes"]),
    (lambda made: replaced(made, "checksums", writes=(Artifact("SHA256SUMS", plan.SUMS),)),
     ["SHA256SUMS is in the list *summed that its own step checksums reads"]),
    (lambda made: dataclasses.replace(made, steps=tuple(assembly.ordered([
        dataclasses.replace(step, reads=("SHA256SUMS",)) if step.name == "source" else step
        for step in made.steps]))),
     ["source waits for checksums, which wait for it: a circle"]),
    (lambda made: replaced(made, rpm_bill_of(made).name, writes=(dataclasses.replace(
        rpm_bill_of(made).writes[0], target="linux-arm64"),)),
     ["is of linux-arm64's program, and friday13-1.0.0-1.x86_64.rpm of linux-amd64's"]),
    (lambda made: replaced(made, rpm_bill_of(made).name, writes=(dataclasses.replace(
        rpm_bill_of(made).writes[0], name="x.cdx.json"),)),
     ["x.cdx.json is not beside friday13-1.0.0-1.x86_64.rpm"]),
    (lambda made: replaced(made, rpm_bill_of(made).name),
     ["friday13-1.0.0-1.x86_64.rpm has 0 bills of materials"]),
    (lambda made: dataclasses.replace(made, steps=tuple(
        dataclasses.replace(step, name="dist/check") if step.name == "distcheck" else step
        for step in made.steps)),
     ["the step dist/check has a / in its name"]),
])
def test_a_planted_mistake_is_found(mistake: object, found: List[str]) -> None:
    wrong = mistake(PLANS["signed"])  # type: ignore[operator]
    problems = assembly.problems(PROJECT, wrong)
    for expected in found:
        assert any(expected in problem for problem in problems), problems


def test_a_row_of_the_tables_that_names_no_file() -> None:
    """A row that no format reads, and one whose format's steps are gone."""
    rows = (*PROJECT.downloads.rows, ("snap", ("friday13-VERSION.snap",)))
    project = dataclasses.replace(PROJECT, downloads=tables.Downloads(rows))
    assert assembly.problems(project, PLANS["signed"]) == [
        "friday13-VERSION.snap of the row snap of cmake/downloads.txt names no file of the "
        "release"]
    # Unsigned, a release holds no file of the rows of what a key makes.
    assert assembly.problems(project, PLANS["unsigned"]) == []
    made = PLANS["signed"]
    wrong = dataclasses.replace(made, steps=tuple(step for step in made.steps
                                                  if not step.name.startswith("pacman-")))
    assert "friday13-VERSION-1-ARCH.pkg.tar.zst of the row pacman of cmake/downloads.txt " \
        "names no file of the release" in assembly.problems(PROJECT, wrong)


def test_each_row_names_the_files_of_its_format() -> None:
    """Every file that a row names is of the one row, in the order written."""
    rows = assembly.expected(PROJECT, PLANS["signed"])
    assert rows["rpm"] == [f"friday13-1.0.0-1.{arch.rpm}.rpm" for arch in PROJECT.architectures]
    assert rows["rpm-repository"] == ["rpm/RPM-GPG-KEY-friday13", "rpm/friday13.repo"]
    assert rows["source"] == ["friday13-1.0.0.tar.gz"]
    assert rows["npm"][0] == "npm/friday13-1.0.0.tgz"
    assert "apt/pool/main/f/friday13/friday13_1.0.0_amd64.deb" not in rows["linux"]
    named = [name for names in rows.values() for name in names]
    assert len(named) == len(set(named))


def test_a_file_for_the_page_that_it_does_not_show() -> None:
    made = PLANS["signed"]
    step = made.step("distcheck")
    wrong = replaced(made, "distcheck", writes=(Artifact("distcheck.log", source.SOURCE),))
    assert step.writes == ()
    assert page.unshown(wrong, PROJECT) == ["distcheck.log is not on the download page"]


@pytest.mark.parametrize("made", PLANS.values(), ids=PLANS.keys())
def test_every_step_names_a_command_that_there_is(made: Plan) -> None:
    """The machinery's own steps a command that its parser takes and an
    action that there is, each script step a script of the source."""
    commands = __main__.parser()
    for step in made.steps:
        if step.command[:3] == ("python3", "-m", "ship"):
            arguments = commands.parse_args(step.command[3:])
            assert (arguments.run, arguments.name) == (__main__.step, step.name), step.name
            assert callable(plan.action_of(step)), step.name
        elif step.command[0] == "sh":
            assert step.command[1].startswith(f"{plan.SCRIPTS}/"), step.name
            script = config.SOURCE / step.command[1].removeprefix("/src/")
            assert script.is_file(), step.name
        else:
            assert step.command[0] == "gpg" and not step.suite, step.name


@pytest.mark.parametrize("action", ["ship.formats.pacman.repositry_action",
                                    "ship.formats.pacmann.repository_action", "os.system",
                                    "repository_action"])
def test_a_misspelled_action_is_named(action: str) -> None:
    wrong = replaced(PLANS["signed"], "pacman-repository", action=action).step(
        "pacman-repository")
    with pytest.raises(Fault, match=f"^release: the step pacman-repository names the action "
                       f"'{action}', which is no function of the machinery$"):
        plan.action_of(wrong)


def test_the_apt_repository_s_step_writes_what_the_plan_says(tmp_path: Path) -> None:
    """Its script, on a .deb of each architecture and the source package,
    writes the files of the plan's layout, no other, and Sources names the
    source package's files."""
    missing = [tool for tool in ("apt-ftparchive", "dpkg-deb") if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"{', '.join(missing)} not on this machine (Debian's apt-utils, dpkg)")
    step = PLANS["signed"].step("apt-repository")
    staged = tmp_path / plan.STAGE
    for deb in (artifact for artifact in step.writes if artifact.name.endswith(".deb")):
        arch = deb.name.rsplit("_", 1)[1].removesuffix(".deb")
        tree = tmp_path / "tree" / arch
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "DEBIAN/control").write_text(
            f"Package: friday13\nVersion: 1.0.0\nArchitecture: {arch}\nMaintainer: A <a@b.c>\n"
            "Description: a test\n")
        staged.mkdir(parents=True, exist_ok=True)
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree),
                        str(staged / Path(deb.name).name)], check=True, capture_output=True)
    name, *parts = dsc.files(PROJECT, facts("key"))
    listed = ""
    for part in parts:
        (staged / part).write_bytes(part.encode())
        listed += f" {hashlib.md5(part.encode()).hexdigest()} {len(part)} {part}\n"
    (staged / name).write_text("Format: 3.0 (quilt)\nSource: friday13\nBinary: friday13\n"
                               f"Architecture: any\nVersion: 1.0.0-1\nFiles:\n{listed}")
    command = [str(config.SOURCE / step.command[1].removeprefix("/src/")),
               *(word.replace("/src/", f"{tmp_path}/") for word in step.command[2:])]
    subprocess.run(["sh", *command], check=True, capture_output=True,
                   env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
    written = sorted(str(path.relative_to(staged)) for path in (staged / apt.DIRECTORY).rglob("*")
                     if path.is_file())
    assert written == sorted(artifact.name for artifact in step.writes)
    sources = (staged / apt.DIRECTORY / apt.DISTS / apt.COMPONENT / "source/Sources").read_text()
    assert f"Directory: {apt.POOL}\n" in sources
    assert all(f" {file}\n" in sources for file in (name, *parts))


@pytest.mark.parametrize("key", ["key", ""], ids=["signed", "unsigned"])
@pytest.mark.parametrize("declared", FORMATS,
                         ids=[str(declared.steps.__module__) for declared in FORMATS])
def test_each_format_alone_writes_exactly_the_files_it_names(declared: plan.Format,
                                                             key: str) -> None:
    """A format's steps, without any other's, write each file that its rows
    name once, and start only after their own, a build target's or those of
    the formats before it."""
    given = facts(key)
    steps = declared.steps(PROJECT, given, "trixie")
    before = FORMATS[:FORMATS.index(declared)]
    written = [artifact.name for step in steps for artifact in step.writes]
    assert len(written) == len(set(written))
    own = {step.name for step in steps} | set(PROJECT.targets()) | {
        step.name for earlier in before for step in earlier.steps(PROJECT, given, "trixie")}
    assert {after for step in steps for after in step.after} <= own

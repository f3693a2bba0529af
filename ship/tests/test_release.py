import dataclasses
import os
import re
import threading
import time
from pathlib import Path
from typing import Callable, Dict, List, Tuple

import pytest

from ship import config, run, tables
from ship.release import assembly, carry, record
from ship.words import plan
from ship.log import Fault, die
from ship.formats import dsc, source
from ship.words.plan import Artifact, Plan, Step
from ship.environments import archive, environment
from ship.environments.root import Package


HOMEPAGE, PUBLISHED, REPOSITORY = carry.HOMEPAGE, carry.RELEASE_URL, "FRIDAY13_REPOSITORY_URL"
PLACEHOLDER = "https://www.example.org/friday13"


@pytest.mark.parametrize("environ, home, base, image", [
    ({}, PLACEHOLDER, PLACEHOLDER, "www.example.org/friday13"),
    ({HOMEPAGE: "https://friday13.example/", PUBLISHED: "https://dl.example/f/"},
     "https://friday13.example", "https://dl.example/f", "dl.example/f"),
    ({PUBLISHED: "https://dl.example/f", "FRIDAY13_REGISTRY": "registry.example/f13"},
     PLACEHOLDER, "https://dl.example/f", "registry.example/f13"),
    ({REPOSITORY: "https://h.example/f/apt/"}, PLACEHOLDER, "https://h.example/f", "h.example/f"),
    ({REPOSITORY: "https://h.example/f/apt", PUBLISHED: "https://h.example/f/"},
     PLACEHOLDER, "https://h.example/f", "h.example/f"),
], ids=["unset", "both", "a registry", "the older setting", "the older with the newer"])
def test_a_release_s_addresses_come_from_the_homepage_and_where_it_is_published(
        environ: Dict[str, str], home: str, base: str, image: str) -> None:
    assert carry.addresses(environ, None) == (home, base, image)


@pytest.mark.parametrize("environ, said", [
    ({HOMEPAGE: "www.friday13.example"}, f"{HOMEPAGE} is 'www.friday13.example', but it must "
                                         "be an http: or https: address"),
    ({PUBLISHED: "ftp://dl.example/f"}, f"{PUBLISHED} is 'ftp://dl.example/f', but"),
    ({PUBLISHED: "https://dl.example/f?x=1"}, "without a query"),
    ({REPOSITORY: "https://h.example/f"}, "followed by /apt; FRIDAY13_RELEASE_URL, which "
                                          "replaces it, is the release's address alone"),
    ({REPOSITORY: "https://h.example/f/apt", PUBLISHED: "https://g.example/f"},
     "two places for one release: unset FRIDAY13_REPOSITORY_URL"),
    ({PUBLISHED: "https://Dl.example/f"}, "FRIDAY13_REGISTRY is 'Dl.example/f', but it must"),
], ids=["no scheme", "not http", "a query", "no /apt", "two places", "no registry"])
def test_a_wrong_address_is_named_with_what_it_must_be(environ: Dict[str, str],
                                                       said: str) -> None:
    with pytest.raises(Fault, match=re.escape(said)):
        carry.addresses(environ, None)


def test_a_rebuild_names_the_recorded_addresses_which_a_setting_may_only_repeat() -> None:
    recorded = record.Record("1.0.0", "c0ffee", 1, "amd64", addresses=(
        "https://friday13.example", "https://dl.example/f", "dl.example/f"))
    assert carry.addresses({}, recorded) == recorded.addresses
    assert carry.addresses({PUBLISHED: "https://dl.example/f/"}, recorded) == recorded.addresses
    with pytest.raises(Fault, match=f"{HOMEPAGE} is 'https://other.example', and the build "
                                    "record names 'https://friday13.example'"):
        carry.addresses({HOMEPAGE: "https://other.example"}, recorded)
    # A record from before they were recorded: the settings'.
    older = record.Record("1.0.0", "c0ffee", 1, "amd64")
    assert carry.addresses({PUBLISHED: "https://dl.example/g"}, older)[1] == \
        "https://dl.example/g"


def test_an_unsigned_release_says_why_and_what_it_leaves_out(
        capsys: pytest.CaptureFixture[str]) -> None:
    project = tables.load()
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "https://h.example",
                       "https://h.example/f", "", "", (("trixie", "2.41-12"),))
    carry.say_unsigned(carry.with_every_secret(project, facts), assembly.make(project, facts))
    said = capsys.readouterr().err
    assert said.startswith("release: unsigned, since FRIDAY13_SIGNING_KEY is unset; without a "
                           "key it leaves out ")
    left = said.partition("leaves out ")[2].partition(" (")[0].split(", ")
    assert left == ["SHA256SUMS.asc", "apt/", "arch/", "friday13-1.0.0-oci-signatures.tar",
                    "friday13-archive-keyring.gpg", "friday13.sources", "rpm/"]
    assert "set FRIDAY13_SIGNING_KEY to a key of gpg's keyring" in said


def test_a_rebuild_without_the_key_compares_all_but_what_the_key_makes() -> None:
    """What only a key makes is left out of the comparison: what an unsigned
    release lacks, and the .dsc, which it makes unsigned under the name of
    the signed one; every program-bearing download is compared."""
    project = tables.load()
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "https://h.example",
                       "https://h.example/f", "", "", (("trixie", "2.41-12"),))
    every, unsigned = carry.with_every_secret(project, facts), assembly.make(project, facts)
    left = carry.signed_only(every, unsigned)
    [dsc_] = unsigned.of(dsc.DSC)
    assert dsc_.name in left and "friday13-archive-keyring.gpg" in left
    assert not left & {a.name for a in unsigned.artifacts() if a.kind != dsc.DSC}


@pytest.mark.parametrize("environ, said", [
    ({}, [f"{HOMEPAGE} is unset, so the release's page and files name {PLACEHOLDER}, "
          "CMakeLists.txt's, as the project's homepage",
          f"{PUBLISHED} is unset, so the release's page and files name {PLACEHOLDER}, the "
          "homepage, as where the release is published",
          "FRIDAY13_REGISTRY is unset, so the release's page and files name "
          "www.example.org/friday13, from where the release is"]),
    ({REPOSITORY: "https://h.example/f/apt", HOMEPAGE: "https://h.example"},
     [f"{REPOSITORY} is taken as {PUBLISHED}=https://h.example/f", "FRIDAY13_REGISTRY is unset"]),
    ({PUBLISHED: "https://h.example/f", HOMEPAGE: "https://h.example",
      "FRIDAY13_REGISTRY": "h.example/f"}, []),
])
def test_the_default_addresses_of_a_release_are_said(
        capsys: pytest.CaptureFixture[str], environ: Dict[str, str], said: List[str]) -> None:
    carry.addresses(environ, None)
    lines = capsys.readouterr().err.splitlines()
    assert len(lines) == len(said)
    for line, start in zip(lines, said):
        assert line.startswith(f"release: {start}")
        assert "is unset" not in line or line.endswith(f"set {line.split()[1]} to the address "
                                                       "it will be")


def builder_step(name: str, script: str, after: Tuple[str, ...] = ()) -> Step:
    """A step on the builder, in the release's directory, that writes
    NAME."""
    return Step(name, "", ("sh", "-c", f"cd {plan.STAGE} && {script}"),
                (Artifact(name, source.SOURCE),), after=after)


@pytest.fixture
def carried(tmp_path: Path, monkeypatch: pytest.MonkeyPatch
            ) -> Callable[[Tuple[Step, ...]], None]:
    """Carries out a plan of the steps given, in tmp_path as the source."""
    monkeypatch.setattr(run, "STOPPED", threading.Event())
    (tmp_path / plan.STAGE).mkdir(parents=True)
    (tmp_path / "logs").mkdir()
    settings = dataclasses.replace(config.load({}, uid=os.getuid()), source=tmp_path)
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ())

    def carried_out(steps: Tuple[Step, ...]) -> None:
        carry.run_plan(Plan(facts, steps),
                       carry.Resources(settings, {}, tmp_path / "logs", 4, None, None))
    return carried_out


# Each waits, a bounded while, for the other's file: both end only when they
# run at once.
WAITS = "echo {0} >{0}; for i in $(seq 100); do [ -e {1} ] && exit 0; sleep 0.1; done; exit 1"


def test_steps_run_at_once_and_each_after_what_it_reads(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    carried((builder_step("a", WAITS.format("a", "b")), builder_step("b", WAITS.format("b", "a")),
             builder_step("c", "cat a b >c", after=("a", "b"))))
    assert (tmp_path / plan.STAGE / "c").read_text() == "a\nb\n"


def test_a_failed_step_ends_the_others_and_names_its_log(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    with pytest.raises(Fault) as fault:
        carried((builder_step("slow", "exec sleep 30"),
                 builder_step("fails", "echo why; sleep 0.5; exit 3"),
                 builder_step("later", "echo >later", after=("fails",))))
    assert str(fault.value).startswith("why\n\nrelease: fails: sh -c ")
    assert str(fault.value).endswith(f"failed (status 3); its output is in "
                                     f"{tmp_path}/logs/fails.log")
    # The slow one was ended, and the one after the failed never started.
    assert not run.RUNNING
    assert (tmp_path / "logs/slow.log").exists() and not (tmp_path / "logs/later.log").exists()


def test_an_interrupt_is_named_as_one_with_the_steps_that_ran(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    """Ctrl-C reaches the steps too: one that it ended is no failed step."""
    with pytest.raises(KeyboardInterrupt, match="^while npm, slow ran$"):
        carried((builder_step("slow", "exec sleep 30"),
                 builder_step("npm", "sleep 0.5; kill -INT $$"),
                 builder_step("later", "echo >later", after=("npm",))))
    assert not run.RUNNING and not (tmp_path / "logs/later.log").exists()


@pytest.fixture
def last_release(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Tuple[config.Config, Path]:
    """A checkout whose build/release/ holds a release, and a run of the
    next one that gets as far as its steps (which each test makes)."""
    settings = dataclasses.replace(config.load({}, uid=os.getuid()), source=tmp_path)
    out = settings.build / "release"
    out.mkdir(parents=True)
    packages = [Package("amd64", "gzip:amd64", "1.13-1"),
                Package("sources", "glibc-source:all", "2.41-12")]
    recorded = record.Record("0.9.0", "c0ffee", 1, "amd64", environments={"trixie": packages},
                             checksums=[("SHA256SUMS", 1, "ab")])
    (out / "friday13-0.9.0.buildinfo").write_text(recorded.render(), encoding="utf-8")
    (out / "SHA256SUMS").write_text("ab  x\n", encoding="utf-8")
    facts = plan.Facts("1.0.0", "d00d", 1, "amd64", "", "", "", "", ())
    stubs: Dict[str, Callable[..., object]] = {
        "hold": lambda *_: None, "environments": lambda *_: {},
        "facts_of": lambda *_: (facts, Plan(facts, ())),
        "start": lambda *_: (Plan(facts, ()), None)}
    for name, stub in stubs.items():
        monkeypatch.setattr(carry, name, stub)
    monkeypatch.setattr(archive, "find", lambda: None)
    return settings, out


@pytest.mark.parametrize("ends, said", [
    (Fault("release: npm: npm pack failed (status 1)"),
     "release: npm: npm pack failed (status 1)\nrelease: none was made; "),
    (KeyboardInterrupt("while npm ran"), "release: interrupted while npm ran; none was made; "),
], ids=["failed", "interrupted"])
def test_a_release_that_does_not_end_leaves_the_last_as_it_was_and_says_so(
        last_release: Tuple[config.Config, Path], monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str], ends: BaseException, said: str) -> None:
    settings, out = last_release
    before = {path.name: path.read_bytes() for path in out.iterdir()}

    def stopped(*_: object) -> None:
        (settings.source / plan.STAGE).mkdir(parents=True)
        (settings.source / plan.STAGE / "SHA256SUMS").write_text("half\n", encoding="utf-8")
        raise ends

    monkeypatch.setattr(carry, "run_plan", stopped)
    with pytest.raises(type(ends)) as raised:
        carry.main(settings, None, True)
    told = str(raised.value) + "\n" + capsys.readouterr().err
    assert f"{said}{out} still holds the release 0.9.0 of c0ffee, as it was" in told
    assert {path.name: path.read_bytes() for path in out.iterdir()} == before


def test_a_whole_release_takes_the_place_of_the_last(
        last_release: Tuple[config.Config, Path], monkeypatch: pytest.MonkeyPatch) -> None:
    settings, out = last_release
    (settings.build / "release-inputs").mkdir()

    def whole(*_: object) -> None:
        (settings.source / plan.STAGE).mkdir(parents=True)
        (settings.source / plan.STAGE / "SHA256SUMS").write_text("new\n", encoding="utf-8")

    monkeypatch.setattr(carry, "run_plan", whole)
    carry.main(settings, None, True)
    assert [path.name for path in out.iterdir()] == ["SHA256SUMS"]
    assert (out / "SHA256SUMS").read_text() == "new\n"
    # Neither the last release nor its inputs are left beside it.
    assert not (settings.source / plan.WORK / "last").exists()
    assert not (settings.build / "release-inputs").exists()


def test_a_step_that_writes_less_than_it_should(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    with pytest.raises(Fault, match="^release: quiet wrote no quiet; its log is "):
        carried((builder_step("quiet", "true"),))


def test_a_shifted_clock_reaches_the_build_steps(monkeypatch: pytest.MonkeyPatch,
                                                 tmp_path: Path) -> None:
    monkeypatch.setenv("FAKETIME", "+358days")
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ())
    current = carry.Resources(config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0),
                              {"trixie": tmp_path / "trixie"}, tmp_path, 2, None, None)
    command, _ = carry.command_of(Step("deb", "trixie", ("true",), ()), facts, current)
    assert ["--setenv", "FAKETIME", "+358days"] == command[command.index("FAKETIME") - 1:][:3]
    assert "LD_PRELOAD" in command


@pytest.mark.parametrize("grants", [(), (plan.AGENT,), (plan.BUILDER,), (plan.CERTIFICATE,),
                                    (plan.AGENT, plan.BUILDER, plan.CERTIFICATE)])
def test_a_step_gets_what_it_is_granted_and_nothing_else(tmp_path: Path,
                                                         grants: Tuple[str, ...]) -> None:
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ())
    current = carry.Resources(config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 1000),
                              {"trixie": tmp_path / "trixie"}, tmp_path, 2,
                              tmp_path / "S.gpg-agent",
                              (tmp_path / "certificate.pem", tmp_path / "key.pem"))
    command, _ = carry.command_of(Step("signs", "trixie", ("true",), (), grants=grants), facts,
                                  current)
    line = " ".join(command)
    assert (f"{tmp_path}/S.gpg-agent /tmp/gnupg/S.gpg-agent" in line) == (plan.AGENT in grants)
    assert ("--uid 1000" in line) == (plan.BUILDER in grants)
    assert (f"{tmp_path}/key.pem /tmp/authenticode/key.pem" in line) == \
        (plan.CERTIFICATE in grants)


def test_the_environments_are_made_at_once_and_a_failed_one_stops_the_others(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    """The one that fails ends the other's making in its own session, as
    Ctrl-C would, rather than waiting for it to end."""
    monkeypatch.setattr(run, "STOPPED", threading.Event())
    monkeypatch.setattr(carry, "suites", lambda project: ["slow", "fails"])
    started, ended = tmp_path / "started", tmp_path / "ended"
    making = f"trap 'echo >{ended}; exit 130' INT; echo >{started}; while :; do sleep 0.1; done"

    def use(config: object, project: object, needs: object, suite: str, *rest: object) -> Path:
        if suite == "slow":
            run.pipeline(["sh", "-c", making], ["cat"], what="slow",
                         relay=run.Relay(tmp_path / "log", lambda _: None, lambda: None))
            return tmp_path
        for _ in range(100):
            if started.exists():
                die("fails: as it should")
            time.sleep(0.1)
        return tmp_path

    monkeypatch.setattr(environment, "use", use)
    with pytest.raises(Fault, match="^fails: as it should$"):
        carry.environments(config.load({}, uid=os.getuid()), tables.load(), None)
    assert ended.exists() and not run.RUNNING

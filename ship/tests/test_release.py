import dataclasses
import os
import threading
from pathlib import Path
from typing import Callable, Dict, List, Tuple

import pytest

from ship import config, run, tables
from ship.release import carry, plan
from ship.log import Fault
from ship.formats import source
from ship.release.plan import Artifact, Plan, Step


@pytest.mark.parametrize("url, base", [
    ("", "https://www.example.org/friday13"),
    ("https://h.example/f/apt", "https://h.example/f"),
    ("https://h.example/f/apt/", "https://h.example/f"),
])
def test_the_repository_is_in_apt_of_the_release_s_address(url: str, base: str) -> None:
    given, found = carry.repository({"FRIDAY13_REPOSITORY_URL": url} if url else {})
    assert (given, found) == (url or f"{tables.homepage()}/apt", base)


@pytest.mark.parametrize("url", ["https://h.example/f", "/apt", "https://h.example/apt-x"])
def test_an_address_that_is_not_a_release_s_apt_is_refused(url: str) -> None:
    with pytest.raises(Fault, match="but it must be the address of the release followed by /apt"):
        carry.repository({"FRIDAY13_REPOSITORY_URL": url})


def test_an_unsigned_release_says_why_and_what_it_leaves_out(
        capsys: pytest.CaptureFixture[str]) -> None:
    project = tables.load()
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "https://h.example/f/apt",
                       "https://h.example/f", "", "", (("trixie", "2.41-12"),))
    carry.unsigned(project, plan.make(project, facts))
    said = capsys.readouterr().err
    assert said.startswith("release: unsigned, since FRIDAY13_SIGNING_KEY is unset; without a "
                           "key it leaves out ")
    left = said.partition("leaves out ")[2].partition(" (")[0].split(", ")
    assert left == ["SHA256SUMS.asc", "apt/", "arch/", "friday13-1.0.0-oci-signatures.tar",
                    "friday13-archive-keyring.gpg", "friday13.sources", "rpm/"]
    assert "set FRIDAY13_SIGNING_KEY to a key of gpg's keyring" in said


@pytest.mark.parametrize("environ, said", [
    ({}, ["FRIDAY13_REPOSITORY_URL is unset, so the release's page and files name "
          "https://www.example.org/friday13/apt, from the homepage",
          "FRIDAY13_REGISTRY is unset, so the release's page and files name "
          "www.example.org/friday13, from the homepage"]),
    ({"FRIDAY13_REPOSITORY_URL": "https://h.example/f/apt"}, ["FRIDAY13_REGISTRY is unset"]),
    ({"FRIDAY13_REPOSITORY_URL": "https://h.example/f/apt", "FRIDAY13_REGISTRY": "h.example/f"},
     []),
])
def test_the_homepage_s_addresses_in_a_release_are_said(
        capsys: pytest.CaptureFixture[str], environ: Dict[str, str], said: List[str]) -> None:
    carry.placeholders(environ, carry.repository(environ)[0], carry.registry(environ))
    lines = capsys.readouterr().err.splitlines()
    assert len(lines) == len(said)
    for line, start in zip(lines, said):
        assert line.startswith(f"release: {start}")
        assert line.endswith("as where it is published: set "
                             f"{line.split()[1]} to where it will be")


def builder_step(name: str, script: str, after: Tuple[str, ...] = ()) -> Step:
    """A step on the builder, in the release's directory, that writes
    NAME."""
    return Step(name, "", ("sh", "-c", f"cd {plan.STAGED} && {script}"),
                (Artifact(name, source.SOURCE),), after)


@pytest.fixture
def carried(tmp_path: Path, monkeypatch: pytest.MonkeyPatch
            ) -> Callable[[Tuple[Step, ...]], None]:
    """Carries out a plan of the steps given, in tmp_path as the source."""
    monkeypatch.setattr(run, "STOPPED", threading.Event())
    (tmp_path / plan.STAGED).mkdir(parents=True)
    (tmp_path / "logs").mkdir()
    settings = dataclasses.replace(config.load({}, uid=os.getuid()), source=tmp_path)
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ())

    def carried_out(steps: Tuple[Step, ...]) -> None:
        carry.carry_out(Plan(facts, steps),
                        carry.Run(settings, {}, tmp_path / "logs", 4, None, None))
    return carried_out


# Each waits, a bounded while, for the other's file: both end only when they
# run at once.
WAITS = "echo {0} >{0}; for i in $(seq 100); do [ -e {1} ] && exit 0; sleep 0.1; done; exit 1"


def test_steps_run_at_once_and_each_after_what_it_reads(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    carried((builder_step("a", WAITS.format("a", "b")), builder_step("b", WAITS.format("b", "a")),
             builder_step("c", "cat a b >c", after=("a", "b"))))
    assert (tmp_path / plan.STAGED / "c").read_text() == "a\nb\n"


def test_a_failed_step_ends_the_others_and_names_its_log(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    with pytest.raises(Fault) as fault:
        carried((builder_step("slow", "exec sleep 30"),
                 builder_step("fails", "echo why; sleep 0.5; exit 3"),
                 builder_step("later", "echo >later", after=("fails",))))
    assert str(fault.value).startswith("why\n\nrelease: fails: sh -c ")
    assert str(fault.value).endswith(f"failed (status 3); its output is in "
                                     f"{tmp_path}/logs/fails.log; no release was written")
    # The slow one was ended, and the one after the failed never started.
    assert not run.RUNNING
    assert (tmp_path / "logs/slow.log").exists() and not (tmp_path / "logs/later.log").exists()


def test_a_step_that_writes_less_than_it_should(
        tmp_path: Path, carried: Callable[[Tuple[Step, ...]], None]) -> None:
    with pytest.raises(Fault, match="^release: quiet wrote no quiet; its log is "):
        carried((builder_step("quiet", "true"),))


def test_a_shifted_clock_reaches_the_build_steps(monkeypatch: pytest.MonkeyPatch,
                                                 tmp_path: Path) -> None:
    monkeypatch.setenv("FAKETIME", "+358days")
    facts = plan.Facts("1.0.0", "c0ffee", 1, "amd64", "", "", "", "", ())
    current = carry.Run(config.load({"FRIDAY13_ENVIRONMENTS": str(tmp_path)}, 0),
                        {"trixie": tmp_path / "trixie"}, tmp_path, 2, None, None)
    command, _ = carry.line(Step("deb", "trixie", ("true",), ()), facts, current)
    assert ["--setenv", "FAKETIME", "+358days"] == command[command.index("FAKETIME") - 1:][:3]
    assert "LD_PRELOAD" in command

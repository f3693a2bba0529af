import signal
from typing import List
from pathlib import Path

import pytest

from ship import run
from ship.log import Fault


@pytest.mark.parametrize("script, said", [
    ("exit 3", "status 3"),
    ("kill -TERM $$", "signal SIGTERM"),
])
def test_a_failure_names_the_command_how_it_ended_and_its_log(tmp_path: Path, script: str,
                                                              said: str) -> None:
    log = tmp_path / "step.log"
    with pytest.raises(Fault) as fault:
        run.run(["sh", "-c", f"echo written; {script}"], what="step", log=log)
    assert str(fault.value) == f"step: sh -c 'echo written; {script}' failed ({said}); its " \
        f"output is in {log}"
    assert log.read_text() == "written\n"


def test_a_command_that_ctrl_c_ended_interrupts_the_run(tmp_path: Path) -> None:
    with pytest.raises(KeyboardInterrupt):
        run.run(["sh", "-c", "kill -INT $$"], what="step", log=tmp_path / "step.log")


def test_the_command_shown_in_place_of_the_whole_line(tmp_path: Path) -> None:
    with pytest.raises(Fault, match=r"^step: make it failed \(status 1\); its output"):
        run.run(["env", "--", "false"], what="step", log=tmp_path / "log", shown=["make", "it"])


def test_a_command_that_is_not_there() -> None:
    with pytest.raises(Fault, match="^step: /nonexistent/x could not be run: No such file"):
        run.output(["/nonexistent/x"], what="step")


def test_status_is_the_shell_s_for_a_signal() -> None:
    assert run.status(["sh", "-c", "exit 7"], what="step") == 7
    assert run.status(["sh", "-c", "kill -INT $$"], what="step") == 128 + signal.SIGINT


def test_result_keeps_what_a_failed_command_wrote() -> None:
    done = run.result(["sh", "-c", "echo out; echo err >&2; exit 2"], what="step")
    assert (done.status, done.stdout, done.stderr) == (2, "out\n", "err\n")
    merged = run.result(["sh", "-c", "echo out; echo err >&2"], what="step", merged=True)
    assert (merged.status, merged.stdout, merged.stderr) == (0, "out\nerr\n", "")


def test_a_pipeline_gives_both_statuses() -> None:
    assert run.pipeline(["sh", "-c", "echo a; exit 4"], ["sh", "-c", "cat >/dev/null"],
                        what="step") == [4, 0]
    assert run.pipe(["printf", "b\\n"], ["cat"], what="step") == "b\n"


def test_a_relayed_pipeline_logs_what_both_commands_say(tmp_path: Path) -> None:
    """tar's word of a full disk is in the log, beside mmdebstrap's."""
    log = tmp_path / "making.log"
    counted: List[int] = []
    assert run.pipeline(["sh", "-c", "echo first >&2; echo data"],
                        ["sh", "-c", "cat >/dev/null; echo second >&2; exit 2"], what="step",
                        relay=run.Relay(log, counted.append, lambda: None)) == [0, 2]
    assert sorted(log.read_text().splitlines()) == ["first", "second"]
    assert counted == [5]


def test_debugging_prints_each_command_as_a_shell_takes_it(
        capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(run, "DEBUG", [True])
    run.run(["true", "a b", "c"], what="step")
    assert capsys.readouterr().err == "+ true 'a b' c\n"

import multiprocessing
import os
import time
from pathlib import Path

import pytest

from ship import locks


def hold_for(path: Path, seconds: float, ready: "multiprocessing.synchronize.Event") -> None:
    locks.hold(path, "never said: nobody else holds it yet")
    ready.set()
    time.sleep(seconds)


def test_a_second_process_waits_and_says_so_once(tmp_path: Path,
                                                 capsys: pytest.CaptureFixture[str]) -> None:
    ready = multiprocessing.Event()
    holder = multiprocessing.Process(target=hold_for, args=(tmp_path / "x.lock", 1.0, ready))
    holder.start()
    assert ready.wait(10)
    start = time.monotonic()
    descriptor = locks.hold(tmp_path / "x.lock", "waiting for the other")
    waited = time.monotonic() - start
    holder.join()
    locks.release(descriptor)
    assert capsys.readouterr().err == "waiting for the other\n"
    assert waited > 0.5


def test_a_lock_goes_with_its_process_and_reaches_no_child(tmp_path: Path) -> None:
    ready = multiprocessing.Event()
    holder = multiprocessing.Process(target=hold_for, args=(tmp_path / "x.lock", 60, ready))
    holder.start()
    assert ready.wait(10)
    holder.kill()
    holder.join()
    # Killed, it holds nothing: no wait.
    locks.release(locks.hold(tmp_path / "x.lock", "stale"))
    descriptor = locks.hold(tmp_path / "y.lock", "")
    assert os.get_inheritable(descriptor) is False
    locks.release(descriptor)


def join_and_wait(directory: Path, ready: "multiprocessing.synchronize.Event") -> None:
    locks.join(directory)
    ready.set()
    time.sleep(1)


def test_replacing_waits_for_the_runs_in_an_environment(
        tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    directory = tmp_path / "trixie"
    users = tmp_path / "trixie.users"
    users.mkdir()
    # What a run that ended left.
    (users / "20260101000000-ended").touch()
    ready = multiprocessing.Event()
    user = multiprocessing.Process(target=join_and_wait, args=(directory, ready))
    user.start()
    assert ready.wait(10)
    start = time.monotonic()
    locks.wait_for_users(directory, "Debian 13 (trixie)")
    assert time.monotonic() - start > 0.5
    user.join()
    assert "waiting for the 1 other run(s) with a command in" in capsys.readouterr().err
    assert not list(users.iterdir())


def test_the_runs_counted_are_those_that_still_run(tmp_path: Path) -> None:
    directory = tmp_path / "trixie"
    for _ in range(3):
        ended = multiprocessing.Process(target=locks.join, args=(directory,))
        ended.start()
        ended.join()
    # Each ended run's file went as the next joined: only the last is left.
    assert len(list((tmp_path / "trixie.users").iterdir())) == 1
    held = locks.join(directory)
    ended = multiprocessing.Process(target=locks.join, args=(directory,))
    ended.start()
    ended.join()
    # This run, which still runs, and the one that just ended.
    assert len(list((tmp_path / "trixie.users").iterdir())) == 2
    locks.release(held)

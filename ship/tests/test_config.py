from pathlib import Path
from typing import Dict

import pytest

from ship import config
from ship.environments import archive
from ship.log import Fault


@pytest.mark.parametrize("environ, fault", [
    ({"FRIDAY13_OFFLINE": "yes"}, "FRIDAY13_OFFLINE is 'yes', but it must be 1 (use the"),
    ({"FRIDAY13_OFFLINE": "true"}, "FRIDAY13_OFFLINE is 'true'"),
    ({"FRIDAY13_ENVIRONMENTS": "SOURCE/build/envs"},
     "FRIDAY13_ENVIRONMENTS makes SOURCE/build/envs the place of the build environments"),
    ({"FRIDAY13_ENVIRONMENTS": "SOURCE"}, "and it is inside the source (SOURCE)"),
    ({"FRIDAY13_DEBS": "SOURCE/debs"}, "FRIDAY13_DEBS makes SOURCE/debs the place"),
    ({"FRIDAY13_ENVIRONMENTS": "relative/envs"}, "FRIDAY13_ENVIRONMENTS makes SOURCE/relative"),
    ({"XDG_CACHE_HOME": "SOURCE/cache"}, "XDG_CACHE_HOME makes SOURCE/cache/friday13 the place"),
])
def test_a_bad_setting_is_named_before_anything_is_done(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, environ: Dict[str, str],
        fault: str) -> None:
    source = tmp_path / "source"
    source.mkdir()
    monkeypatch.chdir(source)
    given = {name: value.replace("SOURCE", str(source)) for name, value in environ.items()}
    with pytest.raises(Fault) as raised:
        config.load(given, uid=1000, source=source)
    assert fault.replace("SOURCE", str(source)) in str(raised.value)
    assert "nothing was done" in str(raised.value)


@pytest.mark.parametrize("offline, meant", [("", False), ("0", False), ("1", True)])
def test_offline_is_1_or_unset(tmp_path: Path, offline: str, meant: bool) -> None:
    settings = config.load({"FRIDAY13_OFFLINE": offline, "HOME": str(tmp_path)}, uid=1000,
                           source=tmp_path / "source")
    assert settings.offline is meant


def test_an_empty_setting_is_taken_as_unset(tmp_path: Path,
                                            monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    settings = config.load({"FRIDAY13_ENVIRONMENTS": "", "FRIDAY13_DEBS": "", "XDG_CACHE_HOME": "",
                            "FRIDAY13_OFFLINE": "", "HOME": str(tmp_path / "home")}, uid=1000,
                           source=tmp_path / "source")
    assert settings.environments == tmp_path / "home/.cache/friday13"
    assert settings.debs == tmp_path / "home/.cache/friday13/debs"
    assert not settings.offline


def test_a_relative_directory_is_taken_from_here_and_said(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.chdir(tmp_path)
    settings = config.load({"FRIDAY13_ENVIRONMENTS": "envs", "FRIDAY13_DEBS": "~/debs",
                            "HOME": str(tmp_path / "home")}, uid=1000, source=tmp_path / "source")
    assert settings.environments == tmp_path / "envs"
    assert settings.debs == tmp_path / "home/debs"
    assert capsys.readouterr().err == \
        f"FRIDAY13_ENVIRONMENTS=envs is relative: taken as {tmp_path / 'envs'}\n"


@pytest.mark.parametrize("setting, value, fault", [
    ("FRIDAY13_MIRROR", "notaurl",
     "FRIDAY13_MIRROR is 'notaurl', which is no http: or https: address; it must be"),
    ("FRIDAY13_SECURITY_MIRROR", "htp:/oops", "FRIDAY13_SECURITY_MIRROR is 'htp:/oops'"),
    ("FRIDAY13_MIRROR", "http:///debian", "'http:///debian', which is no http: or https:"),
])
def test_an_archive_s_address_that_is_none(setting: str, value: str, fault: str) -> None:
    environ = {"FRIDAY13_MIRROR": "http://a.invalid/debian",
               "FRIDAY13_SECURITY_MIRROR": "https://a.invalid/debian-security", setting: value}
    with pytest.raises(Fault, match="nothing was done") as raised:
        archive.find(environ, ["false"])
    assert fault in str(raised.value)

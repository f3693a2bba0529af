"""The README's quick start gives the same program whatever the build
machine varies, for each build type (quick_starts.py, made ahead)."""

from concurrent.futures import Future
from typing import Dict

import pytest

from quick_starts import BUILDS, missing


@pytest.mark.parametrize("build", BUILDS)
def test_the_same_program_under_reprotest_s_variations(
        quick_starts_ahead: "Dict[str, Future[None]]", build: str) -> None:
    why = missing()
    if why:
        pytest.skip(why)
    quick_starts_ahead[build].result()

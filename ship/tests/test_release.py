import pytest

from ship import release, tables
from ship.log import Fault


@pytest.mark.parametrize("url, base", [
    ("", "https://www.example.org/friday13"),
    ("https://h.example/f/apt", "https://h.example/f"),
    ("https://h.example/f/apt/", "https://h.example/f"),
])
def test_the_repository_is_in_apt_of_the_release_s_address(url: str, base: str) -> None:
    given, found = release.repository({"FRIDAY13_REPOSITORY_URL": url} if url else {})
    assert (given, found) == (url or f"{tables.homepage()}/apt", base)


@pytest.mark.parametrize("url", ["https://h.example/f", "/apt", "https://h.example/apt-x"])
def test_an_address_that_is_not_a_release_s_apt_is_refused(url: str) -> None:
    with pytest.raises(Fault, match="it is the address of the release followed by /apt"):
        release.repository({"FRIDAY13_REPOSITORY_URL": url})

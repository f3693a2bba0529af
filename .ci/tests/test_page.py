"""The release's download page as a person opens it: valid HTML by tidy;
served from 127.0.0.1 and opened in headless Chromium, it renders with no
console message (Chromium is first shown to report one), every link answers
200 and every anchor has its target; screenshots at a phone's and a
desktop's width are kept in build/ci/download-page/ for a person to look
at. (Its apt commands are pasted into a clean Debian 13 system:
test_clean_systems.py.)"""

import os
import re
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path
from typing import List

import pytest

from processes import run
from project import SOURCE
from servers import Servers
from ship.tests.reader import Page


def test_valid_html_with_nothing_from_elsewhere(release: Path) -> None:
    page = release / "index.html"
    # tidy's status: 1 for a warning, 2 for an error.
    run(["tidy", "-quiet", "-errors", str(page)])
    text = page.read_text()
    assert '<html lang="en">' in text.splitlines()
    assert not re.search(r'<script|<link rel="stylesheet"|<img|@import|url\(', text, re.I)


@pytest.fixture(scope="module")
def served(release: Path, servers: Servers) -> str:
    return f"http://127.0.0.1:{servers.http(release)}/"


def chromium(work: Path, profile: str, *arguments: str) -> List[str]:
    """Chromium as the machine's documentation of it says, with a profile of
    its own each time; it refuses to run as root in its sandbox."""
    sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
    return ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={work / f'chromium-{profile}'}", *sandbox, *arguments]


def test_it_renders_in_chromium_without_a_console_message(served: str, work: Path) -> None:
    import subprocess

    probe = work / "probe.html"
    probe.write_text('<!DOCTYPE html><title>probe</title>'
                     '<script>console.error("friday13 probe")</script>\n')
    logging = ["--enable-logging=stderr", "--v=0", "--dump-dom"]
    shown = subprocess.run(chromium(work, "probe", *logging, f"file://{probe}"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           check=False).stderr
    assert "friday13 probe" in shown, "Chromium reports no console message, so none can be seen"
    done = subprocess.run(chromium(work, "page", *logging, served + "index.html"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    assert "CONSOLE" not in done.stderr, done.stderr
    assert "<h1>friday13 " in done.stdout
    shots = SOURCE / "build/ci/download-page"
    shots.mkdir(parents=True, exist_ok=True)
    for name, size in (("phone", "390,3000"), ("desktop", "1280,2200")):
        subprocess.run(chromium(work, name, "--hide-scrollbars", f"--window-size={size}",
                                f"--screenshot={shots / name}.png", served + "index.html"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        assert (shots / f"{name}.png").stat().st_size > 0


def test_every_link_is_a_file_of_the_release_or_an_anchor(release: Path, served: str) -> None:
    page = Page((release / "index.html").read_text())
    assert page.links
    for link in page.links:
        if link.startswith("#"):
            assert link[1:] in page.ids, f"the anchor {link} has no target"
            continue
        assert not urllib.parse.urlparse(link).scheme and not link.startswith("/"), link
        try:
            with urllib.request.urlopen(served + link) as answer:
                status = answer.status
        except urllib.error.HTTPError as error:
            status = error.code
        assert status == 200, link

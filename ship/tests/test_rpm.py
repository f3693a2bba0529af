from pathlib import Path

import pytest

from ship.formats import rpm
from ship.log import Fault

CHANGELOG = """\
friday13 (1.0.1) unstable; urgency=medium

  * Fixes 100% of a fault, which was
    long.
  * Another.

 -- A B <a@b.example>  Wed, 23 Dec 2026 10:00:00 +0100

friday13 (1.0.0) unstable; urgency=medium

  * First.

 -- A B <a@b.example>  Tue, 22 Dec 2026 00:00:00 +0000
"""


def test_the_changelog_as_rpm_writes_it_newest_first() -> None:
    assert "\n".join(change.render("1") for change in rpm.changes(CHANGELOG)) == (
        "* Wed Dec 23 2026 A B <a@b.example> - 1.0.1-1\n"
        "- Fixes 100%% of a fault, which was\n"
        "  long.\n"
        "- Another.\n"
        "\n"
        "* Tue Dec 22 2026 A B <a@b.example> - 1.0.0-1\n"
        "- First.\n")


def test_a_changelog_that_is_not_debian_s_is_refused() -> None:
    with pytest.raises(Fault, match="not a Debian changelog"):
        rpm.changes("friday13 1.0.0\n\n  * First.\n")


def test_an_rpm_that_rpm_would_name_otherwise_is_refused(tmp_path: Path) -> None:
    with pytest.raises(Fault, match="is not named as rpm names friday13 1.0.0 of x86_64"):
        rpm.make(tmp_path / "t.tar.gz", tmp_path / "t.deb", tmp_path / "t.libraries", "x86_64",
                 "1.0.0", tmp_path / "friday13-1.0.0.x86_64.rpm")

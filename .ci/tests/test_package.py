"""The package preset as the README's Install section uses it, on this
machine: the man page, lintian, an apt install of the .deb, hardening, and a
purge that leaves nothing behind."""

import os
import shutil
import subprocess
from pathlib import Path

from checks import NATIVE_SKIPS, deb_files, lintian_clean, shared_directory, skipped
from processes import environ, run
from project import SOURCE, Project


def test_the_man_page() -> None:
    run(["mandoc", "-Tlint", "-Wwarning", "doc/friday13.1"])


def test_the_readme_s_install(project: Project, work: Path) -> None:
    # Built as a distribution would: the time of the last commit for every
    # timestamp, and the usual umask for every mode.
    os.umask(0o022)
    epoch = run(["git", "log", "-1", "--format=%ct"]).strip()
    run(["cmake", "--workflow", "--preset", "package"], env=environ(SOURCE_DATE_EPOCH=epoch))
    run(["ctest", "--preset", "package", "--output-junit", str(work / "package.xml")])
    assert skipped(work / "package.xml", NATIVE_SKIPS) == []
    deb = SOURCE / "build/package" / project.deb(project.host)
    assert (SOURCE / "build/package" / project.tarball(project.host)).is_file()
    lintian_clean(deb)
    apt = environ(DEBIAN_FRONTEND="noninteractive")
    # --reinstall: a run that stopped before its purge may have left this
    # version.
    run(["apt-get", "install", "-y", "--reinstall", f"./{deb.relative_to(SOURCE)}"], env=apt)
    try:
        assert shutil.which("friday13") == "/usr/bin/friday13"
        assert run(["friday13"]) == run([str(SOURCE / "build/package/friday13")])
        run(["man", "-w", "friday13"])
        run(["hardening-check", "--nocfprotection", "/usr/bin/friday13"])
    finally:
        run(["apt-get", "purge", "-y", "friday13"], env=apt)
    assert subprocess.run(["dpkg-query", "-W", "friday13"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode != 0
    left = [path for path in deb_files(deb) if not shared_directory(path) and Path(path).exists()]
    assert left == []

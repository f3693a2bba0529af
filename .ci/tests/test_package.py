"""The package preset as the README's Install section uses it, on this
machine: the man page, lintian, an apt install of the .deb, hardening, and a
purge that leaves nothing behind."""

import os
import shutil
import subprocess
from pathlib import Path

from checks import (NATIVE_SKIPS, deb_files, lintian_clean, shared_directory, skipped,
                    sudo_shim)
from processes import environ, run
from project import SOURCE, Project
from ship.tests import printed


def test_the_man_page() -> None:
    run(["mandoc", "-Tlint", "-Wwarning", "doc/friday13.1"])


def test_the_readme_s_install(project: Project, work: Path) -> None:
    """The README's lines as printed, root's sudo a shim that runs what
    follows it."""
    build, install, program, page = printed.block("Install", "cmake --workflow --preset package")
    # Built as a distribution would: the time of the last commit for every
    # timestamp, and the usual umask for every mode.
    os.umask(0o022)
    epoch = run(["git", "log", "-1", "--format=%ct"]).strip()
    run(["sh", "-ec", build], env=environ(SOURCE_DATE_EPOCH=epoch))
    run(["ctest", "--preset", "package", "--output-junit", str(work / "package.xml")])
    assert skipped(work / "package.xml", NATIVE_SKIPS) == []
    deb = SOURCE / "build/package" / project.deb(project.host)
    assert (SOURCE / "build/package" / project.tarball(project.host)).is_file()
    lintian_clean(deb)
    apt = environ(DEBIAN_FRONTEND="noninteractive")
    # A run that stopped before its purge may have left this version.
    run(["dpkg", "--purge", "friday13"])
    typed = environ(DEBIAN_FRONTEND="noninteractive",
                    PATH=f"{sudo_shim(work)}:{os.environ['PATH']}")
    run(["sh", "-ec", install], env=typed)
    try:
        assert shutil.which("friday13") == "/usr/bin/friday13"
        assert run(["sh", "-ec", program]) == run([str(SOURCE / "build/package/friday13")])
        assert "friday13" in run(["sh", "-ec", page], env=environ(MANPAGER="cat"))
        run(["hardening-check", "--nocfprotection", "/usr/bin/friday13"])
    finally:
        run(["apt-get", "purge", "-y", "friday13"], env=apt)
    assert subprocess.run(["dpkg-query", "-W", "friday13"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode != 0
    left = [path for path in deb_files(deb) if not shared_directory(path) and Path(path).exists()]
    assert left == []

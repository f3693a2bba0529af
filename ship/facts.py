"""What the project knows, written as bash for the CI's shell steps, which
source it rather than read the tables or work anything out again. The
tables become the arrays of their rows, architectures and releases, and an
associative array for each column: arch_COLUMN[ARCH] and
release_COLUMN[SUITE], a list column space-separated."""

import dataclasses
import shlex
from pathlib import Path
from typing import Dict, List, Mapping, Sequence

from ship import archive, machine, tables
from ship.config import Config
from ship.root import PACKAGES, host_arch


def _array(name: str, values: Mapping[str, str]) -> List[str]:
    return [f"declare -A {name}"] + [f"{name}[{key}]={shlex.quote(value)}"
                                     for key, value in values.items()]


def _rows(name: str, prefix: str, rows: Sequence[object]) -> List[str]:
    lines = [f"{name}=({' '.join(getattr(row, 'name') for row in rows)})"]
    for column in dataclasses.fields(rows[0]):
        if column.name == "name":
            continue
        values: Dict[str, str] = {}
        for row in rows:
            value = getattr(row, column.name)
            values[getattr(row, "name")] = " ".join(value) if isinstance(value, tuple) \
                else str(value)
        lines += _array(f"{prefix}_{column.name}", values)
    return lines


def write(path: Path, config: Config) -> None:
    project, version = tables.load(), tables.version()
    downloads = project.downloads
    found = archive.find()
    lines = _rows("architectures", "arch", project.architectures)
    lines += _rows("releases", "release", project.releases)
    lines += [f"mirror={shlex.quote(found.mirror)}",
              f"security_mirror={shlex.quote(found.security)}"]
    # Each release's name ("Debian 13 (trixie)") and apt sources, a line each.
    lines += _array("release_name", {release.name: release.title for release in project.releases})
    lines += _array("release_sources", {release.name: "\n".join(found.sources(release.name))
                                        for release in project.releases})
    lines += [f"version={shlex.quote(version)}", f"host={shlex.quote(host_arch())}"]
    lines += _array("deb_name", {arch.name: downloads.files(f"linux-{arch.name}", version)[0]
                                 for arch in project.architectures})
    lines += _array("tarball_name", {arch.name: downloads.files(f"linux-{arch.name}", version)[1]
                                     for arch in project.architectures})
    keyring, sources = downloads.files("apt", version)
    # A C library's files with VERSION standing for its version.
    libc_source, libc_debian = downloads.files("glibc", version, libc="VERSION")
    for name, value in (("zip_name", downloads.one("windows", version)),
                        ("source_name", downloads.one("source", version)),
                        ("buildinfo_name", downloads.one("buildinfo", version)),
                        ("keyring_name", keyring), ("sources_name", sources),
                        ("glibc_source_name", libc_source), ("glibc_debian_name", libc_debian),
                        # Where the environments are, and a root's list of
                        # its packages in it.
                        ("environments", str(config.environments)),
                        ("packages_file", str(PACKAGES.relative_to("/")))):
        lines.append(f"{name}={shlex.quote(value)}")
    # The programs that make and enter the environments, as an ordinary user
    # too, each with its Debian package.
    lines += _array("machine_package", dict(machine.TOOLS + machine.USER_TOOLS))
    path.write_text("".join(line + "\n" for line in lines), encoding="utf-8")

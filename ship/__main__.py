"""python3 -m ship COMMAND ...: the commands of the machinery that makes and
checks friday13's releases (doc/maintainers.md has the table)."""

import argparse
import os
import sys
from pathlib import Path
from typing import List, Optional

from ship.log import Fault


def page(arguments: argparse.Namespace) -> None:
    from ship import page

    linux = []
    for entry in arguments.linux:
        fields = entry.split(":")
        if len(fields) != 3:
            raise Fault(f"page: --linux takes ARCH:DEB:TARBALL, not '{entry}'")
        linux.append((fields[0], fields[1], fields[2]))
    page.write(Path(arguments.directory), page.Downloads(
        version=arguments.version, base=arguments.base,
        fingerprint=None if arguments.fingerprint == "-" else arguments.fingerprint,
        host=arguments.host, source=arguments.source, buildinfo=arguments.buildinfo,
        zip=arguments.zip, keyring=arguments.keyring, sources=arguments.sources,
        linux=tuple(linux)))


def record_write(arguments: argparse.Namespace) -> None:
    from ship import record

    environments = {}
    for entry in arguments.environment:
        suite, _, packages = entry.partition("=")
        environments[suite] = Path(packages)
    made = record.make(Path(arguments.dir), arguments.names, arguments.version, arguments.commit,
                       arguments.epoch, arguments.arch, environments)
    Path(arguments.file).write_text(made.render(), encoding="utf-8")


def record_pin(arguments: argparse.Namespace) -> None:
    """Checks that the record is of this commit and environments, writes the
    versions it pins for each environment to OUT/release-SUITE.pinned, and
    prints its SOURCE_DATE_EPOCH."""
    from ship import record

    path = Path(arguments.file).absolute()
    recorded = record.read(path)
    if recorded.commit != arguments.commit:
        raise Fault(f"release: {path} records commit {recorded.commit}, and this is "
                    f"{arguments.commit}: check that commit out first")
    if list(recorded.environments) != arguments.suites:
        raise Fault(f"release: {path} records the environments "
                    f"{' '.join(recorded.environments)}, and this commit builds in "
                    f"{' '.join(arguments.suites)}")
    out = Path(arguments.out)
    out.mkdir(parents=True, exist_ok=True)
    for suite, packages in recorded.environments.items():
        (out / f"release-{suite}.pinned").write_text(
            "".join(package.line() + "\n" for package in packages), encoding="utf-8")
    print(recorded.epoch)


def record_compare(arguments: argparse.Namespace) -> None:
    from ship import record

    path = Path(arguments.file).absolute()
    differ = record.differences(record.read(path), Path(arguments.dir), arguments.names)
    if differ:
        raise Fault(f"release: these artifacts differ from {path}: {', '.join(differ)}; "
                    f"the rebuilt files are in {arguments.dir}")
    print(f"release: every artifact is the same as {path} records", file=sys.stderr)


def sbom(arguments: argparse.Namespace) -> None:
    from ship import sbom

    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        raise Fault("sbom: SOURCE_DATE_EPOCH is not set to a time, and the bill of materials "
                    "is dated by it")
    sbom.write_bom(Path(arguments.download), Path(arguments.libraries), arguments.distro,
                   arguments.arch, arguments.version, arguments.commit, int(epoch))


def sysroots(arguments: argparse.Namespace) -> None:
    from ship import sysroots

    sysroots.main(arguments.suite, arguments.arches,
                  Path(arguments.pinned) if arguments.pinned else None)


def newer(arguments: argparse.Namespace) -> None:
    from ship import newer

    newer.main()


def notices(arguments: argparse.Namespace) -> None:
    from ship import notices, tables

    downloads, version = tables.load().downloads, tables.version()
    libc_source, libc_debian = downloads.files("glibc", version)
    notices.write(Path(arguments.map), arguments.program, Path(arguments.output), arguments.build,
                  arguments.arch, version,
                  notices.Names(downloads.one("source", version), libc_source, libc_debian))


def verify(arguments: argparse.Namespace) -> None:
    from ship import verify

    differ = verify.differing(Path(arguments.root))
    Path(arguments.report).write_text("".join(line + "\n" for line in differ), encoding="utf-8")


def sources(arguments: argparse.Namespace) -> None:
    from ship import apt

    Path(arguments.file).write_text(apt.repository(arguments.url, arguments.keyring).render(),
                                    encoding="utf-8")


def checksums(arguments: argparse.Namespace) -> None:
    from ship import sums

    sums.write(Path(arguments.directory), arguments.names)


def signing(arguments: argparse.Namespace) -> None:
    from ship import signing

    if arguments.action in ("export", "sign", "sign-repository") and not arguments.path:
        raise Fault(f"signing: {arguments.action} takes a path after the key")
    if arguments.action == "check":
        signing.check(arguments.key)
    elif arguments.action == "fingerprint":
        print(signing.fingerprint(arguments.key))
    elif arguments.action == "export":
        signing.export(arguments.key, Path(arguments.path))
    elif arguments.action == "sign":
        signing.sign(arguments.key, Path(arguments.path))
    else:
        signing.sign_repository(arguments.key, Path(arguments.path))


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog="python3 -m ship", description=__doc__)
    commands = top.add_subparsers(required=True, metavar="COMMAND")

    command = commands.add_parser("page", help="write a release's download page, index.html")
    command.add_argument("directory", help="the release's files, where index.html goes")
    for name in ("version", "base", "fingerprint", "host", "source", "buildinfo", "zip",
                 "keyring", "sources"):
        command.add_argument(f"--{name}", required=True)
    command.add_argument("--linux", action="append", required=True, metavar="ARCH:DEB:TARBALL",
                         help="each architecture's files, the first with ARCH itself")
    command.set_defaults(run=page)

    command = commands.add_parser("sbom", help="write a download's bill of materials, "
                                  "DOWNLOAD.cdx.json")
    command.add_argument("download")
    command.add_argument("--libraries", required=True,
                         help="the .libraries file of the notices of its program")
    for name in ("distro", "arch", "version", "commit"):
        command.add_argument(f"--{name}", required=True)
    command.set_defaults(run=sbom)

    command = commands.add_parser("sysroots", help="in a new root: its sysroots, the C library's "
                                  "sources and the list of its packages")
    command.add_argument("--suite", required=True)
    command.add_argument("--pinned", help="a build record's versions, to make it of")
    command.add_argument("arches", nargs="*", metavar="ARCH", help="a sysroot's architecture")
    command.set_defaults(run=sysroots)
    command = commands.add_parser("newer", help="in a root, with the check's /tmp: the packages "
                                  "of which the archive now serves another version")
    command.set_defaults(run=newer)

    command = commands.add_parser("notices", help="the notices of a program, from its linker's "
                                  "map (a step of the build)")
    for name, text in (("map", "the linker's map of the program"),
                       ("program", "the program's path in its download"),
                       ("output", "NAME.txt, beside which NAME.libraries goes"),
                       ("build", "linux-ARCH or windows"), ("arch", "ARCH of linux-ARCH, or ''")):
        command.add_argument(f"--{name}", required=True, help=text)
    command.set_defaults(run=notices)

    command = commands.add_parser("verify", help="the files of a root that differ from its "
                                  "packages', written to REPORT (none: as they made them)")
    command.add_argument("root")
    command.add_argument("report")
    command.set_defaults(run=verify)

    command = commands.add_parser("sources", help="the deb822 sources file of the release's "
                                  "apt repository")
    command.add_argument("file")
    command.add_argument("--url", required=True, help="the repository's address")
    command.add_argument("--keyring", required=True, help="its keyring's name")
    command.set_defaults(run=sources)
    command = commands.add_parser("checksums", help="DIRECTORY/SHA256SUMS of the names")
    command.add_argument("directory")
    command.add_argument("names", nargs="+")
    command.set_defaults(run=checksums)
    command = commands.add_parser("signing", help="check, list, export or sign with a key")
    command.add_argument("action", choices=("check", "fingerprint", "export", "sign",
                                            "sign-repository"))
    command.add_argument("key", help="the key, as FRIDAY13_SIGNING_KEY names it")
    command.add_argument("path", nargs="?", default="",
                         help="export: the keyring; sign: the file; sign-repository: the suite")
    command.set_defaults(run=signing)

    record = commands.add_parser("record", help="write, pin or compare a build record")
    actions = record.add_subparsers(required=True, metavar="ACTION")
    command = actions.add_parser("write", help="write the record of a release's artifacts")
    command.add_argument("file")
    for name in ("dir", "version", "commit", "arch"):
        command.add_argument(f"--{name}", required=True)
    command.add_argument("--epoch", type=int, required=True)
    command.add_argument("--environment", action="append", required=True,
                         metavar="SUITE=PACKAGES", help="an environment's list of packages")
    command.add_argument("names", nargs="+", help="the artifacts, in the record's order")
    command.set_defaults(run=record_write)
    command = actions.add_parser("pin", help=record_pin.__doc__)
    command.add_argument("file")
    command.add_argument("--commit", required=True)
    command.add_argument("--out", required=True)
    command.add_argument("suites", nargs="+")
    command.set_defaults(run=record_pin)
    command = actions.add_parser("compare", help="fail naming each artifact that differs")
    command.add_argument("file")
    command.add_argument("--dir", required=True)
    command.add_argument("names", nargs="+")
    command.set_defaults(run=record_compare)
    return top


def main(argv: Optional[List[str]] = None) -> int:
    arguments = parser().parse_args(argv)
    try:
        arguments.run(arguments)
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except ModuleNotFoundError as error:
        # Debian's packages of the libraries that the commands import.
        package = {"debian": "python3-debian", "apt_pkg": "python3-apt"}.get(
            str(error.name), f"python3-{error.name}")
        print(f"{parser().prog}: the Python module {error.name} is missing: "
              f"sudo apt-get install {package}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())

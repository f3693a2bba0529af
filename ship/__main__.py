"""python3 -m ship COMMAND ...: the commands of the machinery that makes and
checks friday13's releases (doc/maintainers.md has the table)."""

import argparse
import importlib.util
import os
import signal
import sys
from pathlib import Path
from types import FrameType
from typing import Callable, List, Optional, Tuple

from ship.log import Fault, die, say


def in_environment(target: str, command: List[str]) -> None:
    """Runs command (by default the target's workflow) in the build
    environment of target's Debian release, with the source at /src."""
    from ship import archive, config, environment, locks, machine, run, sandbox, tables
    from ship.root import host_arch

    settings = config.load()
    if not settings.offline:
        archive.find()
    machine.require("environment", settings.uid)
    project = tables.load()
    suite = project.target_suite(target)
    preset, variables = project.target_preset(target)
    command = command or ["cmake", "--workflow", "--preset", preset]
    locks.hold_build(settings.source, target, "environment")
    root = environment.use(settings, project, suite, host_arch())
    name = project.release(suite).title
    say(f"environment {name}: running the command in {root}")
    status = run.status(sandbox.command(root, settings.source, settings.uid,
                                        {**sandbox.passed(os.environ), **variables}) + command,
                        what="environment")
    if status != 0:
        die(f"environment: {target} in {name} failed (status {status})")


def build(arguments: argparse.Namespace) -> None:
    in_environment(arguments.target, [])


def run(arguments: argparse.Namespace) -> None:
    command = arguments.command[1:] if arguments.command[:1] == ["--"] else arguments.command
    if not command:
        die("run: name the command to run after the target")
    in_environment(arguments.target, command)


def release(arguments: argparse.Namespace) -> None:
    from ship import config, release

    release.main(config.load(), Path(arguments.record) if arguments.record else None,
                 not arguments.no_tests, arguments.keep_inputs)


def requirements(arguments: argparse.Namespace) -> None:
    from ship import machine

    print("\n".join(machine.packages()))


def page(arguments: argparse.Namespace) -> None:
    from ship import page, plan, tables

    path = Path(arguments.plan)
    page.write(plan.staging(path), plan.read(path), tables.load())


def sbom(arguments: argparse.Namespace) -> None:
    from ship import sbom, tables

    sbom.step(Path(arguments.plan), arguments.name, tables.load())


def rpm(arguments: argparse.Namespace) -> None:
    from ship import rpm, tables

    rpm.step(Path(arguments.plan), arguments.name, tables.load())


def rpm_repository(arguments: argparse.Namespace) -> None:
    from ship import rpm, tables

    rpm.repository_step(Path(arguments.plan), tables.load())


def record(arguments: argparse.Namespace) -> None:
    from ship import config, record

    record.step(Path(arguments.plan), config.load())


def sysroots(arguments: argparse.Namespace) -> None:
    from ship import sysroots

    sysroots.main(arguments.suite, arguments.arches,
                  Path(arguments.pinned) if arguments.pinned else None)


def newer(arguments: argparse.Namespace) -> None:
    from ship import newer

    if bool(arguments.system) != bool(arguments.arch):
        raise Fault("newer: --system and --arch go together")
    newer.main(Path(arguments.check) if arguments.check else newer.CHECK,
               newer.System(Path(arguments.system), arguments.arch) if arguments.system
               else None)


def notices(arguments: argparse.Namespace) -> None:
    from ship import notices, tables

    downloads, version = tables.load().downloads, tables.version()
    libc_source, libc_debian = downloads.files("glibc", version)
    notices.write(Path(arguments.map), arguments.program, Path(arguments.output), arguments.build,
                  arguments.arch, version,
                  notices.Names(downloads.one("source", version), libc_source, libc_debian))


def sources(arguments: argparse.Namespace) -> None:
    from ship import apt, plan, tables

    path = Path(arguments.plan)
    release = plan.read(path)
    keyring, sources = tables.load().downloads.files("apt", release.facts.version)
    (plan.staging(path) / sources).write_text(
        apt.repository(release.facts.url, keyring).render(), encoding="utf-8")


def checksums(arguments: argparse.Namespace) -> None:
    from ship import plan, sums

    path = Path(arguments.plan)
    sums.write(plan.staging(path), plan.read(path).summed())


def required(command: argparse.ArgumentParser, options: Tuple[Tuple[str, str], ...]) -> None:
    """The options that command must be given, each with its help."""
    for name, text in options:
        command.add_argument(f"--{name}", required=True, help=text)


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog="python3 -m ship", description=__doc__)
    top.add_argument("--debug", action="store_true",
                     help="print each command before it runs (as FRIDAY13_DEBUG=1 does)")
    commands = top.add_subparsers(required=True, metavar="COMMAND")

    command = commands.add_parser("build", help="build, test and package a target in its "
                                  "build environment (linux-ARCH or windows)")
    command.add_argument("target")
    command.set_defaults(run=build)
    command = commands.add_parser("run", help="run a command in a target's build environment, "
                                  "where the source is /src")
    command.add_argument("target")
    command.add_argument("command", nargs=argparse.REMAINDER)
    command.set_defaults(run=run)
    command = commands.add_parser("release", help="build, test and package every artifact of "
                                  "a release into build/release/")
    command.add_argument("--record", metavar="BUILDINFO",
                         help="rebuild the release that this build record records")
    command.add_argument("--no-tests", action="store_true",
                         help="build the same bytes, and run no test")
    command.add_argument("--keep-inputs", action="store_true",
                         help="keep what its environments were made of, checked against "
                         "Debian's signature, in build/release-inputs/")
    command.set_defaults(run=release)
    command = commands.add_parser("requirements", help="the Debian packages that the build "
                                  "machine needs to make and enter the environments, a line each")
    command.set_defaults(run=requirements)

    steps: Tuple[Tuple[str, str, Callable[[argparse.Namespace], None], bool], ...] = (
        ("page", "the download page, index.html", page, False),
        ("sbom", "the bill of materials NAME.cdx.json of the download NAME", sbom, True),
        ("rpm", "the rpm NAME, of the static tarball of its architecture", rpm, True),
        ("rpm-repository", "the rpm repository of the rpms, each signed through gpg's agent",
         rpm_repository, False),
        ("sources", "the deb822 sources file of the apt repository", sources, False),
        ("record", "the build record of every other file", record, False),
        ("checksums", "SHA256SUMS", checksums, False))
    for name, text, function, named in steps:
        command = commands.add_parser(name, help=f"a step of the release: {text}")
        command.add_argument("--plan", required=True, help="the release's plan")
        if named:
            command.add_argument("name")
        command.set_defaults(run=function)

    command = commands.add_parser("sysroots", help="in a new root: its sysroots, the C library's "
                                  "sources and the list of its packages")
    command.add_argument("--suite", required=True)
    command.add_argument("--pinned", help="a build record's versions, to make it of")
    command.add_argument("arches", nargs="*", metavar="ARCH", help="a sysroot's architecture")
    command.set_defaults(run=sysroots)
    command = commands.add_parser("newer", help="in a root, with the check's /tmp: the packages "
                                  "of which the archive now serves another version")
    command.add_argument("--check", help="where its sources.list is, and its answer goes "
                         "(by default /tmp)")
    command.add_argument("--system", metavar="ROOT", help="a Debian system seen from outside")
    command.add_argument("--arch", help="that system's one architecture")
    command.set_defaults(run=newer)

    command = commands.add_parser("notices", help="the notices of a program, from its linker's "
                                  "map (a step of the build)")
    required(command, (("map", "the linker's map of the program"),
                       ("program", "the program's path in its download"),
                       ("output", "NAME.txt, beside which NAME.libraries goes"),
                       ("build", "linux-ARCH or windows"), ("arch", "ARCH of linux-ARCH, or ''")))
    command.set_defaults(run=notices)

    return top


def terminated(number: int, frame: Optional[FrameType]) -> None:
    """SIGTERM ends a command as Ctrl-C does, with what it made half
    removed."""
    raise KeyboardInterrupt


# The machine's own python3, whose libraries are Debian's.
MACHINE_PYTHON = "/usr/bin/python3"


def main(argv: Optional[List[str]] = None) -> int:
    # Started by another python3 (one of PATH's own, without Debian's
    # libraries), the command runs on the machine's instead.
    if argv is None and sys.executable != MACHINE_PYTHON and os.path.exists(MACHINE_PYTHON) \
            and importlib.util.find_spec("debian") is None:
        os.execv(MACHINE_PYTHON, [MACHINE_PYTHON, "-m", "ship", *sys.argv[1:]])
    arguments = parser().parse_args(argv)
    if arguments.debug:
        from ship import run

        run.DEBUG[0] = True
    signal.signal(signal.SIGTERM, terminated)
    try:
        arguments.run(arguments)
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except ModuleNotFoundError as error:
        # Debian's packages of the libraries that the commands import.
        package = {"debian": "python3-debian", "apt_pkg": "python3-apt"}.get(
            str(error.name), f"python3-{error.name}")
        hint = "" if sys.executable == MACHINE_PYTHON else \
            f" (this is {sys.executable}: the machine's own is {MACHINE_PYTHON})"
        print(f"{parser().prog}: the Python module {error.name} is missing: "
              f"sudo apt-get install {package}{hint}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""python3 -m ship COMMAND ...: the commands of the machinery that makes and
checks friday13's releases (doc/maintainers.md has the table)."""

import argparse
import importlib.util
import os
import signal
import sys
import textwrap
from pathlib import Path
from types import FrameType
from typing import Dict, List, Optional, Tuple

from ship.log import Fault, die, say


# The status of a command that is not found, as shells give it.
NOT_FOUND = 127


def entered(target: str) -> Tuple[List[str], List[str]]:
    """The command that runs what follows it in the build environment of
    target's Debian release, with the source at /src, and the target's
    workflow."""
    from ship import config
    from ship.environments import machine

    settings = config.load()
    # Before the modules that need what it checks.
    machine.require("environment", settings.uid)
    from ship import formats, locks, tables
    from ship.environments import archive, environment, sandbox
    from ship.environments.root import host_arch

    if not settings.offline:
        archive.find()
    project = tables.load()
    suite = project.target_suite(target)
    preset, variables = project.target_preset(target)
    locks.hold_build(settings.source, target, "environment")
    root = environment.use(settings, project, formats.needs(), suite, host_arch())
    say(f"environment {project.release(suite).title}: running the command in {root}")
    return (sandbox.command(root, settings.source, settings.uid,
                            {**sandbox.passed(os.environ, build=True), **variables}),
            ["cmake", "--workflow", "--preset", preset])


def build(arguments: argparse.Namespace) -> None:
    from ship import config, run, tables

    inside, workflow = entered(arguments.target)
    status = run.status(inside + workflow, what="environment")
    if status != 0:
        die(f"build: the workflow of {arguments.target} failed (status {status}), as said above")
    for name in tables.load().downloads.files(arguments.target, tables.version()):
        say(f"build: wrote {config.SOURCE / 'build' / arguments.target / name}")


def run_command(arguments: argparse.Namespace) -> int:
    """The command's own status, which a failed command's is; a command
    that the environment does not have is told apart from a failed one
    before it runs, as a shell tells it (status 127)."""
    import shlex

    from ship import run
    from ship.environments import sandbox

    command = arguments.command[1:] if arguments.command[:1] == ["--"] else arguments.command
    if not command:
        arguments.parser.error("name the command to run after the target")
    inside, _ = entered(arguments.target)
    if run.status([*inside, *sandbox.FINDS, command[0]], what="environment") != 0:
        say(f"run: {command[0]} is no program in the environment of {arguments.target}: not "
            f"on its PATH ({sandbox.PATH}), nor an executable file there (a relative path "
            "starts in /src, the source)")
        return NOT_FOUND
    status = run.status(inside + command, what="environment")
    if status != 0:
        say(f"run: {shlex.join(command)} failed (status {status}) in the environment of "
            f"{arguments.target}")
    return status


def release(arguments: argparse.Namespace) -> None:
    from ship import config
    from ship.environments import machine

    settings = config.load()
    # Before the modules that need what it checks.
    machine.require("release", settings.uid)
    from ship.release import carry

    carry.main(settings, Path(arguments.record) if arguments.record else None,
               not arguments.no_tests, arguments.keep_inputs)


def requirements(arguments: argparse.Namespace) -> None:
    from ship.environments import machine

    print("\n".join(machine.packages()))


def step(arguments: argparse.Namespace) -> int:
    """A step of the release's plan by its name: the machinery's own action,
    or the step's command."""
    from ship import run
    from ship.words import plan

    path = Path(arguments.plan)
    chosen = plan.read(path).step(arguments.name)
    if chosen.action:
        plan.action_of(chosen)(path, chosen.argument)
        return 0
    return run.status(list(chosen.command), what=f"step {chosen.name}")


def sysroots(arguments: argparse.Namespace) -> None:
    from ship.environments import sysroots

    sysroots.main(arguments.suite, arguments.arches,
                  Path(arguments.pinned) if arguments.pinned else None)


def updates(arguments: argparse.Namespace) -> None:
    from ship.environments import updates

    if bool(arguments.system) != bool(arguments.arch):
        raise Fault("updates: --system and --arch go together")
    updates.main(Path(arguments.check) if arguments.check else updates.CHECK,
                 updates.System(Path(arguments.system), arguments.arch) if arguments.system
                 else None)


def notices(arguments: argparse.Namespace) -> None:
    from ship import tables
    from ship.release import notices

    downloads, version = tables.load().downloads, tables.version()
    libc_source, libc_debian = downloads.files("glibc", version)
    notices.write(Path(arguments.map), arguments.program, Path(arguments.output), arguments.build,
                  arguments.arch, version,
                  notices.Names(downloads.one("source", version), libc_source, libc_debian))


def required(command: argparse.ArgumentParser, options: Tuple[Tuple[str, str], ...]) -> None:
    """The options that command must be given, each with its help."""
    for name, text in options:
        command.add_argument(f"--{name}", required=True, help=text)


def commands_of_users(commands: "argparse._SubParsersAction[argparse.ArgumentParser]",
                      targets: List[str]) -> None:
    """The commands that a user runs, each listed in the help."""
    which = f"linux-ARCH or windows: {', '.join(targets)}"
    command = commands.add_parser("build", help="build, test and package a target in its "
                                  "build environment")
    command.add_argument("target", metavar="TARGET", choices=targets, help=which)
    command.set_defaults(run=build, parser=command, users=True)
    command = commands.add_parser("run", help="run a command in a target's build environment, "
                                  "where the source is /src; its status is the command's")
    command.add_argument("target", metavar="TARGET", choices=targets, help=which)
    command.add_argument("command", nargs=argparse.REMAINDER)
    command.set_defaults(run=run_command, parser=command, users=True)
    command = commands.add_parser("release", help="build, test and package every artifact of "
                                  "a release into build/release/")
    command.add_argument("--record", metavar="BUILDINFO",
                         help="rebuild the release that this build record records")
    command.add_argument("--no-tests", action="store_true",
                         help="build the same bytes, and run no test")
    command.add_argument("--keep-inputs", action="store_true",
                         help="keep what its environments were made of, checked against "
                         "Debian's signature, in build/release-inputs/")
    command.set_defaults(run=release, parser=command, users=True)
    command = commands.add_parser("requirements", help="the Debian packages that the build "
                                  "machine needs for these commands, a line each")
    command.set_defaults(run=requirements, parser=command, users=True)


def release_steps(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    """The one command that carries out any step of a release, not listed in
    the help."""
    command = commands.add_parser("step", description="A step of the release, by its name in "
                                  "the release's plan: what the machinery does itself, or the "
                                  "step's command (which runs in its build environment).")
    command.add_argument("--plan", required=True, help="the release's plan")
    command.add_argument("name", metavar="NAME", help="the step's name in the plan")
    command.set_defaults(run=step, parser=command)


def environment_steps(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    """The environments' and the build's steps, not listed in the help."""
    command = commands.add_parser("sysroots", description="In a new root: its sysroots, the C "
                                  "library's sources and the list of its packages.")
    command.add_argument("--suite", required=True)
    command.add_argument("--pinned", help="a build record's versions, to make it of")
    command.add_argument("arches", nargs="*", metavar="ARCH", help="a sysroot's architecture")
    command.set_defaults(run=sysroots, parser=command)
    command = commands.add_parser("updates", description="In a root, with the check's /tmp: the "
                                  "packages of which the archive now serves another version.")
    command.add_argument("--check", help="where its sources.list is, and its answer goes "
                         "(by default /tmp)")
    command.add_argument("--system", metavar="ROOT", help="a Debian system seen from outside")
    command.add_argument("--arch", help="that system's one architecture")
    command.set_defaults(run=updates, parser=command)
    command = commands.add_parser("notices", description="The notices of a program, from its "
                                  "linker's map (a step of the build).")
    required(command, (("map", "the linker's map of the program"),
                       ("program", "the program's path in its download"),
                       ("output", "NAME.txt, beside which NAME.libraries goes"),
                       ("build", "linux-ARCH or windows"), ("arch", "ARCH of linux-ARCH, or ''")))
    command.set_defaults(run=notices, parser=command)


def parser() -> argparse.ArgumentParser:
    from ship import settings, tables

    top = argparse.ArgumentParser(prog="python3 -m ship", description=__doc__,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    top.set_defaults(users=False)
    top.add_argument("--debug", action="store_true",
                     help="print each command before it runs (as FRIDAY13_DEBUG=1 does)")
    commands = top.add_subparsers(required=True, metavar="COMMAND", title="commands")
    commands_of_users(commands, tables.load().targets())
    users = list(commands.choices)
    release_steps(commands)
    environment_steps(commands)
    steps = [name for name in commands.choices if name not in users]
    top.epilog = settings.listed() + "\n\n" + textwrap.fill(
        f"The steps of a release and of the environments, which the machinery runs itself: "
        f"{', '.join(steps)} (python3 -m ship STEP --help).", 74)
    return top


def terminated(number: int, frame: Optional[FrameType]) -> None:
    """SIGTERM ends a command as Ctrl-C does, with what it made half
    removed."""
    raise KeyboardInterrupt


# The machine's own python3, whose libraries are Debian's.
MACHINE_PYTHON = "/usr/bin/python3"


def real_clock(environ: Dict[str, str]) -> Optional[Dict[str, str]]:
    """environ without libfaketime in LD_PRELOAD, when it is there: the
    machinery's own work (making and checking the environments against the
    archive, signing) runs on the real clock, and FAKETIME, which stays,
    shifts the build steps' alone."""
    preloaded = environ.get("LD_PRELOAD", "").replace(":", " ").split()
    kept = [library for library in preloaded if "libfaketime" not in library]
    if kept == preloaded:
        return None
    real = {name: value for name, value in environ.items()
            if name not in ("LD_PRELOAD", "FAKETIME_SHARED")}
    return {**real, "LD_PRELOAD": " ".join(kept)} if kept else real


def unimported(module: str) -> str:
    """What to say of a module that could not be imported."""
    from ship.environments import machine

    package = machine.module_package(module)
    where = "" if sys.executable == MACHINE_PYTHON else \
        f" (this is {sys.executable}: the machine's own is {MACHINE_PYTHON})"
    if package:
        return (f"python3 -m ship: the Python module {module} is missing{where}: "
                f"sudo apt-get install {package}")
    return (f"python3 -m ship: the Python module {module} is missing{where}, and "
            "python3 -m ship requirements names no package of it: a fault of the machinery's, "
            "to report with this line")


def main(argv: Optional[List[str]] = None) -> int:
    # Started by another python3 (one of PATH's own, without Debian's
    # libraries), the command runs on the machine's instead.
    if argv is None and sys.executable != MACHINE_PYTHON and os.path.exists(MACHINE_PYTHON) \
            and importlib.util.find_spec("debian") is None:
        os.execv(MACHINE_PYTHON, [MACHINE_PYTHON, "-m", "ship", *sys.argv[1:]])
    try:
        # The commands' choices come from the tables, which may be wrong.
        arguments, extra = parser().parse_known_args(argv)
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    if extra:
        arguments.parser.error(f"unrecognized arguments: {' '.join(extra)}")
    real = real_clock(dict(os.environ)) if argv is None and arguments.users else None
    if real is not None:
        say("python3 -m ship: libfaketime is left out of the machinery's own work, which runs "
            "on the real clock; FAKETIME reaches the build steps")
        os.execve(sys.executable, [sys.executable, "-m", "ship", *sys.argv[1:]], real)
    if arguments.debug:
        from ship import run

        run.DEBUG[0] = True
    signal.signal(signal.SIGTERM, terminated)
    try:
        if arguments.users:
            from ship import settings

            settings.unknown(os.environ)
        status: Optional[int] = arguments.run(arguments)
    except Fault as fault:
        print(fault, file=sys.stderr)
        return 1
    except ModuleNotFoundError as error:
        print(unimported(str(error.name)), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return status or 0


if __name__ == "__main__":
    sys.exit(main())

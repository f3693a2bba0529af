"""The release: its plan (ship/words/plan.py) made from the tables and this run's
facts, then carried out, every step in the build environment of its Debian
release, which is made or reused first and kept as it is until the release
ends, whatever other runs do meanwhile; a few steps sign on the builder.
Steps start as soon as the steps they read from have ended, as many at once
as the run's cores, each with its own log; the first to fail stops the
others and the release, with its log. Everything is made in
build/release-work/ and takes the place of build/release/ only once all of
it passed, so a failed or interrupted release leaves the last one as it
was, and says so (and its logs in build/release-work/logs/). With
--keep-inputs, beside it in build/release-inputs/, what its environments
were made of (ship/environments/inputs.py).

The same commit gives the same bytes: every timestamp is SOURCE_DATE_EPOCH
(by default the time of the last commit), every step runs under umask 022,
in UTC and in the C locale, in an environment where the source is /src. A
release is made only from environments checked against the archive."""

import dataclasses
import os
import shutil
import signal
import time
from concurrent.futures import FIRST_COMPLETED, FIRST_EXCEPTION, Future, ThreadPoolExecutor, wait
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Set, Tuple

from ship import formats, locks, run, settings, tables
from ship.environments import archive, environment, inputs, sandbox
from ship.formats import authenticode
from ship.release import assembly, page, record, signing
from ship.words import plan
from ship.config import Config
from ship.log import Fault, die, say
from ship.words.plan import Artifact, Facts, Plan, Step
from ship.words.sums import checksum
from ship.environments.root import host_arch, packages_in

# The end of a failed step's log that is shown.
TAIL = 6000


def git(source: Path, *arguments: str) -> str:
    return run.output(["git", *arguments], what="release", cwd=source).strip()


# The settings of the addresses that a release names: the project's
# homepage, where the release is published (its files, and its
# repositories under it) and where its image is.
HOMEPAGE, RELEASE_URL, REGISTRY = "FRIDAY13_HOMEPAGE", "FRIDAY13_RELEASE_URL", \
    "FRIDAY13_REGISTRY"


@dataclass(frozen=True)
class Resources:
    """Where this release runs and with what: the settings, the
    environments it holds, a log per step, the cores it may use, the gpg
    agent that signs in an environment, the code-signing certificate and
    key."""
    config: Config
    roots: Dict[str, Path]
    logs: Path
    cores: int
    agent: Optional[Path]
    certificate: Optional[Tuple[Path, Path]]


def committed(source: Path) -> str:
    """The commit, which the work tree must be: a release is rebuilt from it."""
    changed = git(source, "status", "--porcelain", "--untracked-files=no")
    if changed:
        die("release: tracked files have uncommitted changes, so the release could not be "
            f"rebuilt from its commit; commit or stash them first:\n{changed}")
    return git(source, "rev-parse", "HEAD")


def signer(environ: Dict[str, str]) -> Tuple[str, str]:
    """The key that FRIDAY13_SIGNING_KEY names in the builder's own gpg
    keyring, and its fingerprint; or none."""
    key = settings.value(environ, "FRIDAY13_SIGNING_KEY")
    if not key:
        return "", ""
    signing.check(key)
    return key, signing.fingerprint(key)


def with_every_secret(project: tables.Tables, facts: Facts) -> Plan:
    """The plan of the release of facts made with the releaser's key and the
    code-signing certificate, which says what each of them makes."""
    return assembly.make(project, dataclasses.replace(
        facts, key="-", fingerprint="-", code_signing=authenticode.SIGNS))


def keyed(every: Plan) -> List[Artifact]:
    """What a release holds with the releaser's key, of its plan with every
    secret: all but the Authenticode signatures, which the certificate makes
    or a rebuild attaches."""
    return [artifact for artifact in every.artifacts() if not artifact.published]


def say_unsigned(every: Plan, release: Plan) -> None:
    """Says, of a release without a key, what only a key makes: each file
    of the release's top directory, or that directory."""
    left = sorted({name.partition("/")[0] + ("/" if "/" in name else "")
                   for name in {a.name for a in keyed(every)} - set(release.names())})
    say(f"release: unsigned, since FRIDAY13_SIGNING_KEY is unset; without a key it leaves out "
        f"{', '.join(left)} (set FRIDAY13_SIGNING_KEY to a key of gpg's keyring to make them)")


def addresses(environ: Dict[str, str], pins: Optional[record.Record]) -> Tuple[str, str, str]:
    """The homepage, where the release is published and its image's registry:
    the settings', or in a rebuild, the record's, which a setting may only
    repeat."""
    if pins is not None and any(pins.addresses):
        for setting, kept in zip((HOMEPAGE, RELEASE_URL, REGISTRY), pins.addresses):
            value = settings.value(environ, setting) if settings.given(environ, setting) else ""
            if value and value != kept:
                die(f"release: {setting} is '{value}', and the build record names '{kept}': a "
                    f"rebuild makes the recorded release; unset {setting}")
        return pins.addresses
    made = (settings.value(environ, HOMEPAGE), settings.value(environ, RELEASE_URL),
            settings.value(environ, REGISTRY))
    placeholders(environ, *made)
    return made


def placeholders(environ: Dict[str, str], home: str, base: str, image: str) -> None:
    """Says which addresses of the release are defaults, since their
    settings are unset, and which the older setting gives."""
    older = settings.NAMES[RELEASE_URL].older
    if settings.value(environ, older):
        say(f"release: {older} is taken as {RELEASE_URL}={base}, which replaces it")
    for setting, value, what in (
            (HOMEPAGE, home, "CMakeLists.txt's, as the project's homepage"),
            (RELEASE_URL, base, "the homepage, as where the release is published"),
            (REGISTRY, image, "from where the release is, as where its image is")):
        if not settings.given(environ, setting):
            say(f"release: {setting} is unset, so the release's page and files name {value}, "
                f"{what}: set {setting} to the address it will be")


def hold(config: Config, project: tables.Tables) -> None:
    """One release at a time in a checkout, and no command in an environment
    that writes one of its build directories meanwhile: a second waits for
    the first, which goes on as if alone."""
    locks.hold(config.build / "release.lock", f"release: waiting for the release running in "
               f"{config.source} to end ({config.build}/release.lock)")
    for target in project.targets():
        locks.hold_build(config.source, target, "release")


def suites(project: tables.Tables) -> List[str]:
    """The Debian releases that the release builds in."""
    return sorted({project.target_suite(target) for target in project.targets()})


def environments(config: Config, project: tables.Tables, pins: Optional[record.Record]
                 ) -> Dict[str, Path]:
    """Each environment that the release builds in, made or reused, all side
    by side (each under its own lock); with a record, at its versions. The
    first that fails, or Ctrl-C, stops the others, and their half-made roots
    go."""
    names = suites(project)
    with ThreadPoolExecutor(len(names)) as pool:
        futures = {suite: pool.submit(environment.use, config, project, formats.needs(), suite,
                                      host_arch(), pins.environments[suite] if pins else None)
                   for suite in names}
        try:
            ended, _ = wait(futures.values(), return_when=FIRST_EXCEPTION)
            for future in ended:
                future.result()
            return {suite: future.result() for suite, future in futures.items()}
        except BaseException:
            run.stop()
            raise


def libcs(roots: Dict[str, Path]) -> Tuple[Tuple[str, str], ...]:
    """The versions of the C library sources that each environment carries."""
    return tuple((suite, package.version) for suite, root in roots.items()
                 for package in packages_in(root) if package.part == "sources")


def command_of(step: Step, facts: Facts,
               current: Resources) -> Tuple[List[str], Optional[Dict[str, str]]]:
    """The command that carries step out, and its variables: in its
    environment with the build's, or on the builder with the caller's."""
    epoch = {"SOURCE_DATE_EPOCH": str(facts.epoch)}
    if not step.suite:
        return list(step.command), {**os.environ, **epoch, "TZ": "UTC", "LC_ALL": "C"}
    cores = str(current.cores)
    variables = {**sandbox.passed(os.environ, build=True), **epoch,
                 "CMAKE_BUILD_PARALLEL_LEVEL": cores, "CTEST_PARALLEL_LEVEL": cores,
                 **dict(step.variables)}
    files = tuple(zip(current.certificate, (bound for _, bound in authenticode.BOUND))) \
        if plan.CERTIFICATE in step.grants and current.certificate else ()
    return sandbox.command(current.roots[step.suite], current.config.source, current.config.uid,
                           variables,
                           agent=current.agent if plan.AGENT in step.grants else None,
                           builder=plan.BUILDER in step.grants, files=files) \
        + list(step.command), None


def run_step(step: Step, release: Plan, current: Resources) -> None:
    """Runs step, its output in its log; stops the release, with the end of
    the log, when it fails or does not write all that it should."""
    stage = current.config.source / plan.STAGE
    log = current.logs / f"{step.name}.log"
    for artifact in step.writes:
        (stage / artifact.name).parent.mkdir(parents=True, exist_ok=True)
    command, env = command_of(step, release.facts, current)
    with run.timed(step.name):
        try:
            run.run(command, what=f"release: {step.name}", cwd=current.config.source, env=env,
                    log=log, stdin=run.DEVNULL, shown=step.command)
        except Fault as fault:
            tail = log.read_text(encoding="utf-8", errors="replace")[-TAIL:]
            die(f"{tail}\n{fault}")
    missing = [artifact.name for artifact in step.writes if not (stage / artifact.name).is_file()]
    if missing:
        die(f"release: {step.name} wrote no {', '.join(missing)}; its log is {log}")


def run_plan(release: Plan, current: Resources) -> None:
    """Every step of the plan, each as soon as the steps it reads from have
    ended; the first that fails ends the others."""
    done: Set[str] = set()
    waiting = list(release.steps)
    running: Dict["Future[None]", Step] = {}
    with ThreadPoolExecutor(current.cores) as pool:
        try:
            while waiting or running:
                for step in [step for step in waiting if set(step.after) <= done]:
                    waiting.remove(step)
                    running[pool.submit(run_step, step, release, current)] = step
                ended, _ = wait(running, return_when=FIRST_COMPLETED)
                for future in ended:
                    future.result()
                    done.add(running.pop(future).name)
        except KeyboardInterrupt:
            run.stop()
            pool.shutdown(cancel_futures=True)
            names = sorted(step.name for step in running.values())
            raise KeyboardInterrupt(f"while {', '.join(names)} ran") from None
        except BaseException:
            run.stop()
            pool.shutdown(cancel_futures=True)
            raise


def signed_only(every: Plan, release: Plan) -> Set[str]:
    """What the record lists that only the releaser's key makes, of a
    release without it: the files that it leaves out, and those that a step
    of the key's own writes in place of the unsigned ones (a signed .dsc)."""
    steps = {step.name for step in release.steps}
    instead = {a.name for step in every.steps if step.name not in steps for a in step.writes}
    return {a.name for a in keyed(every) if a.recorded} - (set(release.recorded()) - instead)


def compare(release: Plan, every: Plan, recorded: record.Record, path: Path,
            directory: Path) -> None:
    """Stops unless every artifact made in directory is the same as the
    record's; without the releaser's key, what only the key makes is not
    compared."""
    unmade: Set[str] = set()
    if not release.facts.key:
        unmade = signed_only(every, release)
    differ = record.differences(recorded, directory, release.recorded(), unmade)
    if differ:
        die(f"release: these artifacts differ from {path}: {', '.join(differ)}; the rebuilt "
            f"files are in {directory}")
    if unmade:
        say(f"release: {len(unmade)} files of the record are made only with the releaser's "
            "key, which FRIDAY13_SIGNING_KEY does not name: they were not compared")
    say(f"release: every artifact made is the same as {path} records")


def keep_inputs(config: Config, title: str, suite: str, root: Path, out: Path) -> None:
    """Keeps in out what the environment of suite was made of, as apt read
    it there."""
    start = time.monotonic()
    found = inputs.targets(run.output(sandbox.command(root, config.source, config.uid, {})
                                      + list(inputs.INDEXTARGETS), what="release"))
    packages, files, size = inputs.keep(
        archive.find(), suite, title, root / inputs.KEYRING, packages_in(root), found,
        # The cache of the environment, and the one of earlier versions.
        [environment.cache(config, suite), config.debs], out)
    say(f"release: kept the inputs of {title}: {packages} packages and {files} files of their "
        f"indices, {size / 1e6:.0f} MB, in {time.monotonic() - start:.0f} s")


def epoch_of(source: Path, environ: Dict[str, str]) -> int:
    """SOURCE_DATE_EPOCH as the caller sets it, else the time of the commit."""
    given = environ.get("SOURCE_DATE_EPOCH", "")
    if given and not given.isdigit():
        die(f"release: SOURCE_DATE_EPOCH is '{given}', but it must be a time in "
            "seconds since 1970 (or unset: the time of the last commit)")
    return int(given or git(source, "log", "-1", "--format=%ct"))


def facts_of(config: Config, project: tables.Tables, pins: Optional[record.Record],
             tests: bool, buildinfo: Optional[Path],
             certificate: Optional[Tuple[Path, Path]]) -> Tuple[Facts, Plan]:
    """This run's facts but the C libraries, which the environments give,
    and the release's plan with every secret."""
    environ = dict(os.environ)
    key, fingerprint = signer(environ)
    home, base, image = addresses(environ, pins)
    epoch = pins.epoch if pins else epoch_of(config.source, environ)
    facts = Facts(version=tables.version(), commit=committed(config.source), epoch=epoch,
                  host=host_arch(), homepage=home, base=base, key=key,
                  fingerprint=fingerprint, libcs=(), tests=tests, registry=image,
                  signed=max(epoch, signing.made(key)) if key else epoch)
    every = with_every_secret(project, facts)
    return dataclasses.replace(facts, code_signing=authenticode.mode(
        certificate, [artifact.name for artifact in every.artifacts() if artifact.published],
        buildinfo.parent if buildinfo else None)), every


def take_published(release: Plan, pins: record.Record, beside: Path, source: Path) -> None:
    """The signatures published with the release that a rebuild rebuilds,
    from beside its record, where the rebuild's steps find them: each as the
    record lists it."""
    recorded = {name: (size, sha256) for name, size, sha256 in pins.checksums}
    (source / plan.PUBLISHED).mkdir()
    for artifact in release.artifacts():
        if not artifact.published:
            continue
        given = beside / artifact.name
        if checksum(given) != recorded.get(artifact.name):
            die(f"release: {given} is not the {artifact.name} that the record lists",
                hint="put the release's own signatures beside its record")
        shutil.copyfile(given, source / plan.PUBLISHED / artifact.name)


def start(config: Config, project: tables.Tables, facts: Facts, every: Plan,
          roots: Dict[str, Path], certificate: Optional[Tuple[Path, Path]]
          ) -> Tuple[Plan, Resources]:
    """The plan of the release, checked and written where its steps read it,
    and how this run carries it out."""
    release = assembly.make(project, dataclasses.replace(facts, libcs=libcs(roots)))
    found = assembly.problems(project, release) + page.unshown(release, project)
    if found:
        die("release: its plan is wrong, so nothing was made:\n" + "\n".join(found))
    if not facts.key:
        say_unsigned(every, release)
    work = config.source / plan.WORK
    (work / "logs").mkdir(parents=True)
    (config.source / plan.STAGE).mkdir()
    (config.source / plan.PLAN).write_text(release.render(), encoding="utf-8")
    return release, Resources(config, roots, work / "logs", len(os.sched_getaffinity(0)),
                              signing.agent(facts.key) if facts.key else None,
                              certificate if facts.code_signing == authenticode.SIGNS else None)


def last(out: Path) -> str:
    """What out holds, said of a release that failed or was interrupted."""
    if not out.exists():
        return f"{out} holds no release"
    try:
        [found] = out.glob("friday13-*.buildinfo")
        kept = record.read(found)
    except (ValueError, Fault):
        return f"{out} is as it was"
    return f"{out} still holds the release {kept.version} of {kept.commit}, as it was"


def put_in_place(made: Path, place: Path, aside: Path) -> None:
    """made takes the place of place, whole: the last one moves aside, and
    back should the move fail; no Ctrl-C comes between the two."""
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        if place.exists():
            place.rename(aside)
        try:
            made.rename(place)
        except OSError:
            if aside.exists():
                aside.rename(place)
            raise
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    shutil.rmtree(aside, ignore_errors=True)


def main(config: Config, buildinfo: Optional[Path], tests: bool, keep: bool = False) -> None:
    """A release, made beside the last one, whose place it takes once it is
    whole; a failed or interrupted one says what build/release/ holds."""
    out = config.build / "release"
    try:
        carry_out(config, buildinfo, tests, keep)
    except Fault as fault:
        die(f"{fault}\nrelease: none was made; {last(out)}")
    except KeyboardInterrupt as interrupt:
        during = f" {interrupt}" if str(interrupt) else ""
        say(f"release: interrupted{during}; none was made; {last(out)}")
        raise


def carry_out(config: Config, buildinfo: Optional[Path], tests: bool, keep: bool) -> None:
    if keep:
        inputs.require()
    if config.offline:
        die("release: FRIDAY13_OFFLINE is 1, and a release is made only from environments "
            "checked against the archive: unset it")
    archive.find()
    project = tables.load()
    hold(config, project)
    pins = record.pin(buildinfo.absolute(), committed(config.source), suites(project)) \
        if buildinfo else None
    certificate = authenticode.configured(dict(os.environ))
    facts, every = facts_of(config, project, pins, tests,
                            buildinfo.absolute() if buildinfo else None, certificate)
    say(f"release {facts.version} of {facts.commit}, SOURCE_DATE_EPOCH={facts.epoch}, "
        f"tests {'ON' if tests else 'OFF'}")
    out, kept = config.build / "release", config.build / "release-inputs"
    # What an earlier run made beside the release; the release itself stays
    # until this one is whole.
    shutil.rmtree(config.source / plan.WORK, ignore_errors=True)
    roots = environments(config, project, pins)
    release, current = start(config, project, facts, every, roots, certificate)
    if pins and buildinfo and facts.code_signing == authenticode.ATTACHES:
        take_published(release, pins, buildinfo.absolute().parent, config.source)
    # First, while the archive still serves what the environments were made
    # of, as their check found moments ago.
    if keep:
        for suite, root in roots.items():
            keep_inputs(config, project.release(suite).title, suite, root,
                        config.source / plan.WORK / "inputs")
    run_plan(release, current)
    if pins and buildinfo:
        compare(release, every, pins, buildinfo, config.source / plan.STAGE)
    aside = config.source / plan.WORK / "last"
    put_in_place(config.source / plan.STAGE, out, aside)
    say(f"release {facts.version}: {len(release.names())} files in {out}")
    if keep:
        put_in_place(config.source / plan.WORK / "inputs", kept, aside)
        say(f"release {facts.version}: the inputs of its environments in {kept}")
    else:
        # The inputs of the release that this one replaced.
        shutil.rmtree(kept, ignore_errors=True)

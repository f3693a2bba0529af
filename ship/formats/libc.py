"""The source of every version of the C library that the static programs
contain, as each environment's glibc-source has it (glibc-source.sh), named
by the Debian version: the upstream tarball of one upstream version differs
from one Debian revision to the next. The LGPL asks for it."""

from pathlib import Path
from typing import List, Optional

from ship.words import plan
from ship.words.plan import MORE, Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables, glibc_tarball

# The kind of its files: a C library's source, or Debian's patches to it.
LIBC = Kind("libc")


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    made: List[Step] = []
    for suite, libc in facts.libcs:
        if any(step.name == f"glibc-{libc}" for step in made):
            continue
        files = tables.downloads.files("glibc", facts.version, libc=libc)
        made.append(Step(f"glibc-{libc}", suite,
                         plan.script("glibc-source", libc, glibc_tarball(libc),
                                     *(plan.in_stage(name) for name in files)),
                         tuple(Artifact(name, LIBC) for name in files)))
    return made


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    rows = []
    for libc in sorted({libc for _, libc in release.facts.libcs}):
        source, patches = tables.downloads.files("glibc", release.facts.version, libc=libc)
        rows += [(f"the source of the GNU C Library {libc} in the static programs, "
                  "as the LGPL asks", source), ("Debian's patches to that library", patches)]
    return [Section("more-libc", "", "", ((*MORE, tuple(rows)),))]


FORMAT = Format(steps, page)

"""The source of every version of the C library that the static programs
contain, as each environment's glibc-source has it (glibc-source.sh), named
by the Debian version: the upstream tarball of one upstream version differs
from one Debian revision to the next. The LGPL asks for it."""

from typing import Dict, List

from ship.release import plan
from ship.release.plan import Artifact, Facts, Format, Kind, Step
from ship.tables import Tables, glibc_tarball


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    made: List[Step] = []
    for suite, libc in facts.libcs:
        if any(step.name == f"glibc-{libc}" for step in made):
            continue
        files = tables.downloads.files("glibc", facts.version, libc=libc)
        made.append(Step(f"glibc-{libc}", suite,
                         plan.script("glibc-source", libc, glibc_tarball(libc),
                                     *(plan.staged(name) for name in files)),
                         tuple(Artifact(name, Kind.LIBC) for name in files)))
    return made


def names(tables: Tables, facts: Facts) -> Dict[str, List[str]]:
    return {"glibc": [name for libc in sorted({libc for _, libc in facts.libcs})
                      for name in tables.downloads.files("glibc", facts.version, libc=libc)]}


FORMAT = Format(steps, names)

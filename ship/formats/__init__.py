"""The package formats, each a module that declares itself (its FORMAT): the
steps it adds to a release's plan, each with its environment, command or
action, the steps it starts after and the files it writes, their kinds and
where they are listed; and the files that each row of cmake/downloads.txt
that it reads names in a release. The plan, its checks and CI's expected
files loop over them; what their steps run (scripts, actions) is in the
same module or beside it."""

from typing import Tuple

from ship.formats import apt, libc, oci, pacman, rpm, source, targets
from ship.release.plan import Format

# In the order of their steps in the plan.
FORMATS: Tuple[Format, ...] = (source.FORMAT, targets.FORMAT, libc.FORMAT, rpm.FORMAT,
                               oci.FORMAT, pacman.FORMAT, apt.FORMAT)

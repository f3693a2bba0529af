#!/usr/bin/python3
"""mmdebstrap's customize hook of the CI's clean systems, run as a program
with the new system's directory: clean_system_hook.py ROOT.

With FRIDAY13_CI_HOOK=piuparts, the base of piuparts gets
/var/cache/debconf/tmp.ci/, which debconf makes on a system's first apt run
and piuparts would take for the package's; else a clean system's base, or
an rpm system's (.ci/tests/bases.py), has man-db's index turned off, which is rebuilt on
every install and purge and under qemu takes longer than the rest (man
finds the page without it)."""

import os
import sys
from pathlib import Path

root = Path(sys.argv[1])
if os.environ.get("FRIDAY13_CI_HOOK") == "piuparts":
    (root / "var/cache/debconf/tmp.ci").mkdir(parents=True, exist_ok=True)
else:
    (root / "var/lib/man-db/auto-update").unlink(missing_ok=True)

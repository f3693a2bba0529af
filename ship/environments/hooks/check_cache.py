#!/usr/bin/python3
"""mmdebstrap's last setup hook of a new environment (ship/environments/cache.py), run as
a program once the package cache is copied in: check_cache.py ROOT."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3]))

from ship.log import Fault  # noqa: E402

try:
    from ship.environments.cache import main
    main(Path(sys.argv[1]))
except Fault as fault:
    print(fault, file=sys.stderr)
    sys.exit(1)
except ModuleNotFoundError as error:
    print(f"the package cache could not be checked: the Python module {error.name} is "
          "missing: sudo apt-get install python3-debian", file=sys.stderr)
    sys.exit(1)

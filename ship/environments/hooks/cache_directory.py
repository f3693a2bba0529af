#!/usr/bin/python3
"""mmdebstrap's first setup hook of a new environment, run as a program:
cache_directory.py ROOT makes the directory that the package cache is copied
into next (sync-in), which the new root does not have yet."""

import sys
from pathlib import Path

(Path(sys.argv[1]) / "var/cache/apt/archives").mkdir(parents=True, exist_ok=True)

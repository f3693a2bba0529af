#!/usr/bin/python3
"""Runs a command in a clean system as its root user, as chroot(8) would,
with /dev, /proc and /sys mounted and this machine's resolv.conf for its
apt: enter.py ROOT COMMAND... Started in a mount and PID namespace of its
own (unshare --mount --pid --fork), so that its mounts and processes go
with it, however it ends."""

import os
import subprocess
import sys
from pathlib import Path

root, command = Path(sys.argv[1]), sys.argv[2:]
for source, target, kind in (("/dev", "dev", "--rbind"), ("proc", "proc", "-tproc"),
                             ("sysfs", "sys", "-tsysfs")):
    (root / target).mkdir(exist_ok=True)
    subprocess.run(["mount", kind, source, str(root / target)], check=True)
resolv = root / "etc/resolv.conf"
if resolv.is_symlink():
    resolv.unlink()
resolv.touch()
subprocess.run(["mount", "--bind", "/etc/resolv.conf", str(resolv)], check=True)
os.chroot(root)
os.chdir("/root")
os.execvp(command[0], command)

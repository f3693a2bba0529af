"""Faults and progress: a fault is one message that names what failed and
what to do, raised as Fault and shown by the command's entry point, never as
a traceback."""

import sys
from typing import NoReturn, Optional


class Fault(Exception):
    """A known fault: its message, and what to do about it."""

    def __init__(self, message: str, hint: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.hint = hint

    def __str__(self) -> str:
        return self.message if self.hint is None else f"{self.message}\n{self.hint}"


def die(message: str, *, hint: Optional[str] = None) -> NoReturn:
    raise Fault(message, hint)


def say(message: str) -> None:
    """A line of progress, on standard error like every other word of ours:
    standard output carries only what a command answers."""
    sys.stderr.write(f"{message}\n")
    sys.stderr.flush()

"""What makes and checks friday13's releases, beside the build itself.

A module per job; `python3 -m ship --help` lists the commands. Runs on the
machine's own python3 (Debian's), with Debian's libraries only.
"""

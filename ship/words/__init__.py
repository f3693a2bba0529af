"""The words that a release is told in, below everything that makes one:
its plan (the steps, the artifacts and their kinds, the facts of a run,
what a format declares), the checksums that it lists its files with, and
the libraries that a program's notices name. Every package above imports
them; they import no package of the machinery but the tables and the log."""

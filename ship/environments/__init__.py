"""The build environments: what the build machine needs, the archive they
are made of, their making (mmdebstrap, its hooks, the package cache, the
watch, apt's figures, the sysroots), their checking against the archive and
against their packages' sums, the inputs kept of them, and the one way in
(bubblewrap)."""

"""The release's own bookkeeping: its plan, carrying it out, the build
record, the checksums, the signing key, the notices and bills of materials,
and the download page."""

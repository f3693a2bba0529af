"""The release, on the top floor: carrying out its plan (whose words are
ship/words/), the build record, the signing key, the notices and bills of
materials, and the download page."""

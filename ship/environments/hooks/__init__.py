"""The programs that mmdebstrap runs as its hooks, by their paths."""

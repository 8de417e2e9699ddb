"""The tools behind ./preboot."""

from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"


class Error(Exception):
    """A failure that is told to the user in one line."""

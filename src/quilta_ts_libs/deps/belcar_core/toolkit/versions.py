"""Dotted version strings ("0.3.1"): validity and ordering."""

import re

_DOTTED = re.compile(r"\d+(\.\d+)*\Z")


def isvalidversion(version):
    """True for a dotted version of decimal numbers ("1", "0.3.1", "1.10.2"); False, without
    raising, for anything else, None included."""
    return isinstance(version, str) and _DOTTED.match(version) is not None


def version_key(version):
    """The tuple of the version's numbers; missing trailing numbers count as 0."""
    numbers = [int(part) for part in version.split(".")]
    while len(numbers) > 1 and numbers[-1] == 0:
        numbers.pop()
    return tuple(numbers)

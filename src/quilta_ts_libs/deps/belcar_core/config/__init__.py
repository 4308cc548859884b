"""Configuration of the block framework: ordering of library versions and the catalogs of
artifacts that the artifact server offers."""

from quilta_ts_libs.deps.belcar_core.toolkit.versions import isvalidversion, version_key

__all__ = ["compare_versions"]


def compare_versions(first, second):
    """1 when the dotted version `first` is newer than `second`, 0 when both are the same
    version ("1.2" equals "1.2.0"), -1 when it is older. A version that is not dotted
    numbers raises `ValueError`."""
    for version in (first, second):
        if not isvalidversion(version):
            raise ValueError("Not a dotted version: `{}`".format(version))
    a, b = version_key(first), version_key(second)
    return (a > b) - (a < b)

"""Small argument helpers of the time-series blocks."""

from quilta_ts_libs.deps.belcar_core.data_model import LazyFeed


def convert_lazyfeed_to_list_or_none(value):
    """A `LazyFeed` as the list of its items; None stays None; anything else is returned as given."""
    if value is None:
        return None
    if isinstance(value, LazyFeed):
        return list(value)
    return value

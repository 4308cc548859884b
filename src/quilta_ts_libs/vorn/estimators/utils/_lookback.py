"""The largest lookback of a lookback setting (`quilta_ts_libs.utils.lookback`), kept free of
other imports so that loading the window transformers loads no search library."""

from quilta_ts_libs.utils.lookback import get_max_lookback

__all__ = ["get_max_lookback"]

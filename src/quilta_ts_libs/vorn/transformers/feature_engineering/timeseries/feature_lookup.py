"""Feature name lookup of the window feature transformers.

Serves the feature name table of
``quilta_ts_libs.deps.vorn.feature_engineering.timeseries.feature_lookup``: `mapper` and
`get_random_featureset` over the same `MAPPING`. `mapper` knows one name more than the table,
"wavelet_feature_haar", under which the wavelet band transformers ask for the Haar wavelet band
statistics of a window column: the table's "band_statistics" function (twelve statistics of
every band of the multilevel Haar decomposition, missing values dropped first). Random feature
sets are drawn from the table's own names only.
"""

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.feature_lookup import (
    MAPPING,
    get_random_featureset,
)
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.feature_lookup import (
    mapper as _table_mapper,
)

__all__ = ["MAPPING", "WINDOW_FEATURE_ALIASES", "get_random_featureset", "mapper"]

# Names the window feature transformers use beside the table's keys, and the key each stands for.
WINDOW_FEATURE_ALIASES = {"wavelet_feature_haar": "band_statistics"}


def mapper(name):
    """Return the function (or pandas aggregation name) stored under the feature name `name`.

    The names of `MAPPING` and "wavelet_feature_haar" (the Haar band statistics) are known; any
    other name raises KeyError with the name.

    Parameters
    ----------
    name : str
        A feature name.

    Returns
    -------
    callable or str
        The feature function (of a one-dimensional array), or the name of a pandas
        aggregation.

    Raises
    ------
    KeyError
        For an unknown name.
    """
    if isinstance(name, str) and name in WINDOW_FEATURE_ALIASES:
        return MAPPING[WINDOW_FEATURE_ALIASES[name]]
    return _table_mapper(name)

"""Main entry point for creating keyed multi-series."""

import numpy
import logging
import sys
from quilta_ts_libs.deps.pavi._engine.context import _get_context
from quilta_ts_libs.deps.pavi.data_structures import MultiTimeSeries
import datetime

log = logging.getLogger(__name__)


def _numpy_array(tsc, data, granularity=None, start_time=None):
    """create a multi-time-series from a multi-dimensional numpy array"""
    return tsc.java_bridge.converters.from_numpy_to_mts(data, granularity, start_time)


def _from_observations(tsc, list_key_observation_pairs):
    """create a multi-time-series from a list of tuples (key, observation)

    Each time-series is created from a group by operation on the key, keys in order of first
    appearance, observations of a key in time order.
    """
    from_observations = tsc.packages.time_series.core.timeseries.MultiTimeSeries.fromObservations
    pair = tsc.packages.time_series.core.utils.Pair
    pairs = [pair(item[0], item[1]._j_observation) for item in list_key_observation_pairs]
    return MultiTimeSeries(tsc, from_observations(tsc.java_bridge.convert_to_java_list(pairs)))


def _df_instants(tsc, df, key_columns=None, ts_column=None, granularity=None, start_time=None):
    """create a multi-time-series from a pandas dataframe in instants format."""
    return tsc.java_bridge.converters.from_df_instants_to_mts(df, key_columns, ts_column, granularity, start_time)


def _df_observations(tsc, df, key_column, ts_column=None, value_column=None, granularity=None, start_time=None):
    """create a multi-time-series from a pandas dataframe in observations format."""
    return tsc.java_bridge.converters.from_df_observations_to_mts(
        df, key_column, ts_column, value_column, granularity, start_time
    )


def _dict(tsc, ts_dict, granularity=None, start_time=None):
    """create a time-series from a dict where the values are either collections of observations or time-series

    Keys keep the dictionary's order.
    """
    from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

    if granularity is None and start_time is None:
        trs = None
    else:
        if granularity is None:
            granularity = datetime.timedelta(milliseconds=1)
        if start_time is None:
            start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
        from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

        trs = TRS(tsc, granularity, start_time)
    j_ts_map = tsc.packages.java.util.HashMap()
    for k, v in ts_dict.items():
        # Observation collections go through to_time_series; anything else must be a series.
        if isinstance(v, BoundTimeSeries):
            if trs is None:
                j_ts_map.put(k, v.to_time_series()._j_ts)
            else:
                j_ts_map.put(k, v.to_time_series(start_time=trs.start_time, granularity=trs.granularity)._j_ts)
        elif trs is None or v.trs is not None:
            j_ts_map.put(k, v._j_ts)
        else:
            j_ts_map.put(
                k, v.materialize().to_time_series(start_time=trs.start_time, granularity=trs.granularity)._j_ts
            )
    return MultiTimeSeries(tsc, tsc.packages.time_series.core.timeseries.MultiTimeSeries(j_ts_map))


def multi_time_series(*args, **kwargs):
    """creates a multi-time-series object

    Parameters
    ----------
    data : dict, pandas.DataFrame, numpy.ndarray or list
        a dict of key to series or observation collections, a data frame, an array (one
        series per row) or a list of (key, observation) pairs
    key_column : str, optional
        grouping by the values of one column (observations format)
    key_columns : list, optional
        each column its own series (instants format); key_column and key_columns are used exclusively
    ts_column : str, optional
        column of the time ticks
    value_column : str or list, optional
        value columns (observations format)
    granularity : datetime.timedelta, optional
    start_time : datetime.datetime, optional

    Returns
    -------
    MultiTimeSeries
        One series per key.

    Raises
    ------
    ValueError
        an error in the input arguments, e.g. not a supporting data type
    """
    tsc = _get_context()
    data = args[0]
    # pandas is not imported here (it is slow to load): a frame exists only once its caller
    # has loaded pandas.
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(data, pd.DataFrame):
        if len(args) == 2 or "key_column" in kwargs:
            return _df_observations(tsc, *args, **kwargs)
        if len(args) == 1:
            return _df_instants(tsc, *args, **kwargs)
        msg = "Argument errors: invalid arguments"
        log.error(msg)
        raise ValueError(msg)
    if isinstance(data, numpy.ndarray):
        return _numpy_array(tsc, data, **kwargs)
    if isinstance(data, dict):
        return _dict(tsc, *args, **kwargs)
    if isinstance(data, list):
        return _from_observations(tsc, *args, **kwargs)
    raise ValueError("Argument error: invalid arguments")

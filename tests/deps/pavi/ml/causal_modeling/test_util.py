"""Array, frame and series conversions of the causal adapters; dates in ``TimeSeries.to_df``."""

import datetime

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling import util
from quilta_ts_libs.deps.pavi.time_series import time_series


@pytest.mark.parametrize("data", [np.array([1.5, 2.5, 4.0]), np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])])
def test_array_frame_series_round_trip(data):
    stamps = np.array([10, 20, 40])
    df = util.numpy_to_dataframe(data, stamps, time_column_name="timestamps")
    assert df.columns[0] == "timestamps" and df["timestamps"].tolist() == [10, 20, 40]
    series = time_series(df, ts_column="timestamps")
    table = series.to_df(convert_dates=False).to_numpy()
    np.testing.assert_array_equal(table[:, 0], stamps)
    np.testing.assert_array_equal(table[:, 1:], data.reshape(3, -1))
    values, ticks = util.timeseries_to_numpy(series)
    np.testing.assert_array_equal(values, data)
    np.testing.assert_array_equal(ticks, stamps)
    with pytest.raises(ValueError):
        util.numpy_to_dataframe(data, stamps[:2])


def test_to_df_converts_dates_only_on_request():
    start = datetime.datetime(2020, 1, 1)
    series = time_series(np.array([1.0, 2.0]), datetime.timedelta(seconds=2), start)
    assert series.to_df()["time_tick"].tolist() == [0, 1]
    dates = series.to_df(convert_dates=True)["time_tick"]
    assert dates.tolist() == [pd.Timestamp(start), pd.Timestamp(start) + pd.Timedelta(seconds=2)]
    assert time_series(np.array([1.0])).to_df(convert_dates=True)["time_tick"].tolist() == [0]

"""The module ``pavi.time_series``: the package's factory, with its options by keyword too."""

import numpy as np
import pandas as pd
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.time_series import time_series

FRAME = pd.DataFrame({"t": np.array([10, 20, 40], dtype=np.int64), "v": [1.0, 2.0, 3.0], "w": [5.0, 6.0, 7.0]})


def test_package_binds_the_function():
    assert pavi.time_series is time_series


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("t", "v"), {}),
        ((), {"ts_column": "t", "value_column": "v"}),
        (("t",), {"value_column": "v"}),
    ],
)
def test_frame_options_by_position_or_keyword(args, kwargs):
    df = time_series(FRAME, *args, **kwargs).to_df()
    assert df.iloc[:, 0].tolist() == [10, 20, 40] and df.iloc[:, -1].tolist() == [1.0, 2.0, 3.0]


def test_array_and_bad_options():
    assert time_series(np.array([4.0, 5.0])).to_df().iloc[:, -1].tolist() == [4.0, 5.0]
    with pytest.raises(TypeError, match="multiple values"):
        time_series(FRAME, "t", ts_column="t")
    with pytest.raises(TypeError, match="unexpected keyword"):
        time_series(FRAME, time_column="t")
    with pytest.raises(TypeError, match="unexpected keyword"):
        time_series(np.array([1.0]), ts_column="t")

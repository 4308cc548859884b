"""A time column named at prediction (`ts_col_loc`) at a position that a named target or feature
column also holds: the positions of the rows are read as they stand, so the call is refused naming
both, and the two layouts that work (the training layout; the time column where no named column
is) forecast as the rows without a time column."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

N, FIT = 132, 120
T = np.arange(N, dtype=np.float64)
V = 20 + 3 * np.sin(2 * np.pi * T / 12) + 0.05 * T + 0.1 * np.random.default_rng(5).standard_normal(N)
W = np.cos(T / 5)

CASES = {
    # algorithm: (parameters, training table)
    "hw": (dict(algorithm="hw", target_column_indices=[0]), V[:, None]),
    "arima": (dict(algorithm="arima", target_column_indices=[0]), V[:, None]),
    "arimax": (dict(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1]), np.c_[V, W]),
}
CALLS = {
    "one step": dict(prediction_horizon=1),
    "horizon": dict(prediction_horizon=3),
    "sliding window": dict(prediction_horizon=1, prediction_type="sliding_window"),
    "sliding horizon": dict(prediction_horizon=3, prediction_type="sliding_window"),
}


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("case", list(CASES))
def test_a_time_column_where_a_named_column_is_refused_and_the_working_layouts_agree(case, call):
    params, table = CASES[case]
    kwargs = CALLS[call]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = TessMarForecaster(prediction_horizon=3, **params).fit(table[:FIT])
        rows = table[FIT:FIT + 6]
        expected = model.predict(rows, **kwargs)
        # the time stamps first, where the target is named
        with pytest.raises(ValueError, match=r"ts_col_loc=0 names column 0(.|\n)*target_column_indices=\[0\] also "
                                             r"names column 0(.|\n)*training layout(.|\n)*ts_col_loc=%d" % table.shape[1]):
            model.predict(np.c_[T[FIT:FIT + 6], rows], ts_col_loc=0, **kwargs)
        # the time stamps after the named columns
        after = model.predict(np.c_[rows, T[FIT:FIT + 6]], ts_col_loc=table.shape[1], **kwargs)
    np.testing.assert_allclose(after, expected, rtol=1e-10)
    assert model.get_params()["target_column_indices"] == [0]


def test_a_time_column_where_a_feature_is_named_is_refused_naming_the_feature():
    params, table = CASES["arimax"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = TessMarForecaster(prediction_horizon=1, **params).fit(table[:FIT])
    with pytest.raises(ValueError, match=r"ts_col_loc=\[1\] names column 1(.|\n)*feature_column_indices=\[1\]"):
        model.predict(np.c_[V, T][FIT:FIT + 4], ts_col_loc=[1])


def test_with_default_targets_a_time_column_at_any_position_forecasts_as_the_rows():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = TessMarForecaster(algorithm="hw", prediction_horizon=3).fit(V[:FIT, None])
        expected = model.predict(V[FIT:FIT + 6, None])
        np.testing.assert_allclose(model.predict(np.c_[T, V][FIT:FIT + 6], ts_col_loc=0), expected, rtol=1e-10)
        np.testing.assert_allclose(model.predict(np.c_[V, T][FIT:FIT + 6], ts_col_loc=1), expected, rtol=1e-10)


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_an_empty_time_column_list_without_rows_forecasts_from_the_end_of_training(algorithm):
    """ts_col_loc=[] names no time column: with no rows (None or an empty table) the forecast is
    the one from the end of the training rows, as with ts_col_loc=-1."""
    y = 10 + np.sin(np.arange(120) * 2 * np.pi / 12)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f = TessMarForecaster(algorithm=algorithm, samples_per_season=12).fit(y[:, None])
        for X in (None, np.empty((0, 1))):
            for horizon in (-1, 3):
                np.testing.assert_array_equal(f.predict(X, prediction_horizon=horizon, ts_col_loc=[]),
                                              f.predict(X, prediction_horizon=horizon))

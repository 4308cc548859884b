"""The engine forecaster blocks and the forecast-interval detector blocks on pandas frames: new rows
given as a frame answer as the same rows given as an array, whether the frame's index continues the
training rows, starts again at 0 or is a DatetimeIndex (their time), and a column of time stamps is
read as the time column, never as a value."""

import importlib
import warnings

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

FC = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting."
AD = "quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection."
FORECASTERS = [("arima", "ARIMA"), ("bats", "BATS"), ("smoothing_sum", "HWAdditive"),
               ("smoothing_product", "HWMultiplicative"), ("classical_predictors", "StatisticalForecaster")]
DETECTORS = [("boxcox_alarm", "BoxcoxAlarm"), ("seasonal_sum_alarm", "SeasonalSumAlarm"),
             ("seasonal_product_alarm", "SeasonalProductAlarm")]

N, FIT = 132, 120
_t = np.arange(N, dtype=float)
VALUES = 10 + np.sin(2 * np.pi * _t / 12) + 0.01 * _t + 0.05 * np.random.default_rng(0).standard_normal(N)
SPIKED = VALUES.copy()
SPIKED[125] += 5.0
DAYS = pd.date_range("2021-03-01", periods=N, freq="D")


def frames(values):
    """(training frame, frame of the new rows) of one value column "v", by the kind of index."""
    plain = pd.DataFrame({"v": values})
    dated = plain.set_index(DAYS)
    stamped = pd.DataFrame({"time": DAYS, "v": values})
    return {
        "continuing index": (plain.iloc[:FIT], plain.iloc[FIT:]),
        "index from 0": (plain.iloc[:FIT], plain.iloc[FIT:].reset_index(drop=True)),
        "DatetimeIndex": (dated.iloc[:FIT], dated.iloc[FIT:]),
        "time column": (stamped.iloc[:FIT], stamped.iloc[FIT:]),
        "series, DatetimeIndex": (dated["v"].iloc[:FIT], dated["v"].iloc[FIT:]),
        "series, index from 0": (plain["v"].iloc[:FIT], plain["v"].iloc[FIT:].reset_index(drop=True)),
    }


KINDS = list(frames(VALUES))


def _block(module, name):
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("module, name", FORECASTERS, ids=[n for _, n in FORECASTERS])
def test_forecaster_blocks_forecast_new_rows_of_a_frame_as_those_of_an_array(module, name, kind):
    cls = _block(FC + module, name)
    train, new = frames(VALUES)[kind]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        by_array = cls(prediction_horizon=2).fit(VALUES[:FIT, None])
        expected = by_array.predict(VALUES[FIT:FIT + 10, None])
        block = cls(prediction_horizon=2).fit(train)
        got = block.predict(new.iloc[:10])
        # no new rows: the forecast from the end of the training rows
        np.testing.assert_allclose(block.predict(), by_array.predict(), rtol=1e-9)
    assert np.shape(got) == (2, 1)
    np.testing.assert_allclose(got, expected, rtol=1e-9)
    assert block.get_params()["ts_icol_loc"] == -1


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("module, name", DETECTORS, ids=[n for _, n in DETECTORS])
def test_detector_blocks_judge_new_rows_of_a_frame_as_those_of_an_array(module, name, kind):
    cls = _block(AD + module, name)
    train, new = frames(SPIKED)[kind]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        by_array = cls().fit(SPIKED[:FIT, None])
        labels, scores = by_array.predict(SPIKED[FIT:, None]), by_array.anomaly_score(SPIKED[FIT:, None])
        block = cls().fit(train)
        assert -1 in labels
        np.testing.assert_array_equal(block.predict(new), labels)
        np.testing.assert_allclose(np.asarray(block.anomaly_score(new), dtype=float),
                                   np.asarray(scores, dtype=float), rtol=1e-9)


@pytest.mark.parametrize("module, name", [FORECASTERS[2], DETECTORS[0]], ids=["HWAdditive", "BoxcoxAlarm"])
def test_time_stamps_in_two_places_or_among_the_values_are_refused_naming_them(module, name):
    cls = _block((FC if "Alarm" not in name else AD) + module, name)
    stamped = pd.DataFrame({"time": DAYS, "v": VALUES})
    with pytest.raises(ValueError, match=r"'time' and the column 'when'(.|\n)*timestamp_column='time'"):
        cls().fit(stamped.assign(when=DAYS))
    with pytest.raises(ValueError, match=r"'time' and the frame's index(.|\n)*timestamp_column='time'"):
        cls().fit(stamped.set_index(DAYS))
    # a data-model series that counts the time stamps among its value columns
    with pytest.raises(ValueError, match=r"\['time'\] hold time stamps(.|\n)*timestamp_column='time'"):
        cls().fit(MultiTimeSeries(stamped))
    # the time column named: read as the series' time
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        named = cls().fit(MultiTimeSeries(stamped.iloc[:FIT], timestamp_column="time"))
        by_source = cls().fit(stamped.iloc[:FIT], timestamp_source="time")
        new = stamped.iloc[FIT:]
        np.testing.assert_array_equal(named.predict(MultiTimeSeries(new, timestamp_column="time")),
                                      by_source.predict(new, timestamp_source="time"))
        np.testing.assert_array_equal(named.predict(new), by_source.predict(new))

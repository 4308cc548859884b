"""The time that the engine forecaster blocks and the forecast-interval alarm blocks read from a
frame's time stamps: on a pandas calendar (business days, business or office hours, periods) the
rows are the calendar's steps, so frames forecast and are judged as the same values given as an
array, also after save and load; an index without a calendar whose gaps vary widely is used as it
is, with one warning at fit; time stamps that do not increase are refused, naming the row."""

import importlib
import os
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.engine_time import FrameCalendar

FC = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting."
AD = "quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection."
FORECASTERS = [FC + "arima.ARIMA", FC + "bats.BATS", FC + "smoothing_sum.HWAdditive",
               FC + "smoothing_product.HWMultiplicative", FC + "classical_predictors.StatisticalForecaster"]
ALARMS = [AD + "boxcox_alarm.BoxcoxAlarm", AD + "seasonal_sum_alarm.SeasonalSumAlarm",
          AD + "seasonal_product_alarm.SeasonalProductAlarm"]
BLOCKS = FORECASTERS + ALARMS
NEW = 24
OFFICE = pd.offsets.CustomBusinessHour(start="09:00", end="18:00")  # weekdays, 09:00 to 17:00 hourly

# calendar name -> (stamps of n rows from a start, rows in one season)
CALENDARS = {
    "business days": (lambda start, n: pd.bdate_range(start, periods=n), 5),
    "business days, freq inferred": (lambda start, n: pd.DatetimeIndex(list(pd.bdate_range(start, periods=n))), 5),
    "business hours": (lambda start, n: pd.date_range(start + pd.Timedelta("9h"), periods=n, freq="bh"), 8),
    "office hours": (lambda start, n: pd.date_range(start + pd.Timedelta("9h"), periods=n, freq=OFFICE), 9),
    "weekly": (lambda start, n: pd.date_range(start, periods=n, freq="W-SUN"), 4),
    "quarterly periods": (lambda start, n: pd.period_range(start, periods=n, freq="Q"), 4),
}


def _class(path):
    module, name = path.rsplit(".", 1)
    return getattr(importlib.import_module(module), name)


def _series(n, period, rng):
    t = np.arange(n)
    v = 10 + np.sin(2 * np.pi * t / period + rng.uniform(0, 6)) + 0.05 * rng.standard_normal(n)
    v[n - NEW + int(rng.integers(2, NEW - 2))] += 4.0  # a spike among the new rows
    return v


def _case(calendar, seed):
    """(values, index) of a generated case on `calendar`: a seeded length, start and phase."""
    rng = np.random.default_rng(seed)
    stamps, period = CALENDARS[calendar]
    n = int(rng.integers(100, 140)) + NEW
    start = pd.Timestamp("2019-01-07") + pd.Timedelta(days=int(rng.integers(0, 700)))
    return _series(n, period, rng), stamps(start, n)


def _answers(block, new, is_alarm):
    """What a user reads from a fitted block: the alarm's labels and intervals, or the
    forecaster's forecasts after the new rows and from the end of the training rows."""
    if is_alarm:
        return [block.predict(new), block.anomaly_score(new)]
    first = new.iloc[:10] if hasattr(new, "iloc") else new[:10]
    return [block.predict(first), block.predict()]


def _fit_both(path, values, index):
    cls = _class(path)
    is_alarm = path in ALARMS
    kwargs = {} if is_alarm else {"prediction_horizon": 3}
    fit = len(values) - NEW
    frame = pd.DataFrame({"v": values}, index=index)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        by_array = cls(**kwargs).fit(values[:fit, None])
        expected = _answers(by_array, values[fit:, None], is_alarm)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        block = cls(**kwargs).fit(frame.iloc[:fit])
    return block, frame.iloc[fit:], expected, is_alarm, told


@pytest.mark.parametrize("calendar", list(CALENDARS))
@pytest.mark.parametrize("path", BLOCKS, ids=[p.rsplit(".", 1)[1] for p in BLOCKS])
def test_a_frame_on_a_calendar_is_read_as_the_array_of_its_values(path, calendar):
    for seed in range(2):
        values, index = _case(calendar, seed)
        block, new, expected, is_alarm, told = _fit_both(path, values, index)
        assert not [w for w in told if "calendar" in str(w.message)], calendar
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = _answers(block, new, is_alarm)
        for g, e in zip(got, expected):
            np.testing.assert_allclose(np.asarray(g, dtype=float), np.asarray(e, dtype=float), rtol=1e-9,
                                       err_msg="%s, seed %d" % (calendar, seed))


def test_new_rows_too_few_to_show_a_calendar_continue_the_one_fitted_on_also_after_save_and_load(tmp_path):
    """One or two new rows (too few for pandas to infer a calendar from), given to the block or
    to the block loaded from its save, are the calendar's next steps; a stamp off it is refused."""
    cls = _class(ALARMS[1])
    for calendar in ("business days, freq inferred", "office hours"):
        values, index = _case(calendar, 7)
        fit = len(values) - NEW
        frame = pd.DataFrame({"v": values}, index=index)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            by_array = cls().fit(values[:fit, None])
            block = cls().fit(frame.iloc[:fit])
            block.save(os.fspath(tmp_path / calendar))
            loaded = cls.load(os.fspath(tmp_path / calendar))
            for k in (1, 2):  # too few rows to infer a calendar from
                expected = by_array.anomaly_score(values[fit:fit + k, None])
                for b in (block, loaded):
                    got = b.anomaly_score(pd.DataFrame({"v": values[fit:fit + k]}, index=index[fit:fit + k]))
                    np.testing.assert_allclose(got, expected, rtol=1e-9, err_msg=calendar)
        saturday = pd.Timestamp(index[fit].date()) + pd.offsets.Week(weekday=5)
        with pytest.raises(ValueError, match=r"time stamp %s of row 0 .* is not on it" % saturday):
            loaded.predict(pd.DataFrame({"v": [10.0]}, index=[saturday]))


@pytest.mark.parametrize("offset", [
    "B", "bh", "D", "h", "15min", "W-SUN", "ME", "MS", "QE-DEC",
    OFFICE, pd.offsets.BusinessHour(start="08:00", end="12:00"),
    pd.offsets.CustomBusinessDay(holidays=["2021-03-10", "2021-04-02"], weekmask="Mon Tue Wed Thu"),
], ids=str)
def test_a_saved_calendar_reads_back_to_the_same_positions(offset):
    for tz in (None, "Europe/Berlin"):
        stamps = pd.Series(pd.date_range("2021-03-01 09:00", periods=60, freq=offset, tz=tz))
        calendar = FrameCalendar.of(stamps.iloc[:40], freq=pd.tseries.frequencies.to_offset(offset))
        again = FrameCalendar.from_config(calendar.to_config())
        want = np.arange(60)
        np.testing.assert_array_equal(calendar.positions(stamps, "x", "B"), want)
        np.testing.assert_array_equal(again.positions(stamps, "x", "B"), want)
        np.testing.assert_array_equal(again.positions(stamps.iloc[41:44], "x", "B"), want[41:44])


def _office_hours_without_freq(n, rng):
    return pd.DatetimeIndex(list(pd.date_range("2021-03-01 09:00", periods=n, freq=OFFICE))), 9


def _naive_local_time_over_the_spring_change(n, rng):
    start = pd.Timestamp("2021-03-28 02:00") - pd.Timedelta(hours=int(rng.integers(5, 80)))
    aware = pd.date_range(start.tz_localize("Europe/Berlin"), periods=n, freq="h")
    return aware.tz_localize(None), 24


@pytest.mark.parametrize("uneven", [_office_hours_without_freq, _naive_local_time_over_the_spring_change],
                         ids=["office hours without freq", "DST spring naive"])
@pytest.mark.parametrize("path", BLOCKS, ids=[p.rsplit(".", 1)[1] for p in BLOCKS])
def test_an_index_without_a_calendar_whose_gaps_vary_warns_once_at_fit(path, uneven):
    rng = np.random.default_rng(3)
    n = 120 + NEW
    index, period = uneven(n, rng)
    values = _series(n, period, rng)
    block, new, _, is_alarm, told = _fit_both(path, values, index)
    gaps = [str(w.message) for w in told if "calendar" in str(w.message)]
    assert len(gaps) == 1, gaps
    largest = pd.Series(index[: n - NEW]).diff().max()
    assert "on no calendar" in gaps[0] and "to %s" % largest in gaps[0] and "RangeIndex" in gaps[0]
    with warnings.catch_warnings(record=True) as later:
        warnings.simplefilter("always")
        _answers(block, new, is_alarm)
    assert not [w for w in later if "calendar" in str(w.message)]


def _repeated_local_hour(n, rng):
    """Naive local time over the autumn change: one hour twice."""
    start = pd.Timestamp("2023-10-29 02:00") - pd.Timedelta(hours=int(rng.integers(3, n - 20)))
    aware = pd.date_range(start.tz_localize("Europe/Berlin"), periods=n, freq="h")
    naive = aware.tz_localize(None)
    row = int(np.flatnonzero(np.diff(naive.asi8) <= 0)[0]) + 1
    return naive, row


def _day_twice(n, rng):
    row = int(rng.integers(1, n - 1))
    days = list(pd.date_range("2021-03-01", periods=n, freq="D"))
    days[row] = days[row - 1]
    return pd.DatetimeIndex(days), row


def _one_nat(n, rng):
    row = int(rng.integers(0, n))
    days = list(pd.date_range("2021-03-01", periods=n, freq="D"))
    days[row] = pd.NaT
    return pd.DatetimeIndex(days), row


@pytest.mark.parametrize("faulty", [_repeated_local_hour, _day_twice, _one_nat],
                         ids=["DST autumn naive", "one day twice", "one NaT"])
@pytest.mark.parametrize("path", BLOCKS, ids=[p.rsplit(".", 1)[1] for p in BLOCKS])
def test_time_stamps_that_do_not_increase_are_refused_naming_the_row(path, faulty):
    cls = _class(path)
    for seed in range(3):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(60, 100))
        index, row = faulty(n, rng)
        frame = pd.DataFrame({"v": _series(n + NEW, 12, rng)[:n]}, index=index)
        if pd.isna(index[row]):
            shown = r"row %d has no time stamp \(NaT\)" % row
        else:
            shown = "row %d repeats the time stamp %s of row %d" % (row, index[row], row - 1)
        block = cls()
        with pytest.raises(ValueError, match=shown):
            block.fit(frame)
        with pytest.raises(ValueError, match="RangeIndex"):
            block.fit(frame.reset_index(names="time"))  # the same stamps as a column
        if path in FORECASTERS:
            with pytest.raises(NotFittedError):
                block.predict()
        # the same stamps among new rows, at every prediction entry
        good = pd.DataFrame({"v": frame["v"].to_numpy()}, index=pd.date_range("2000-01-01", periods=n, freq="D"))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            block.fit(good)
        entries = [block.predict] + ([block.anomaly_score] if path in ALARMS else [])
        for entry in entries:
            with pytest.raises(ValueError, match="row %d" % row):
                entry(frame)


@pytest.mark.parametrize("path", BLOCKS, ids=[p.rsplit(".", 1)[1] for p in BLOCKS])
def test_predictions_on_frames_set_nothing_on_the_block(path, monkeypatch):
    """What a frame tells of its time (where its stamps are, its index's freq) is kept for the
    call alone: predictions on frames of several layouts set no attribute of the fitted block and
    answer as before the guard was set."""
    values, index = _case("business days", 11)
    block, new, _, is_alarm, _ = _fit_both(path, values, index)
    layouts = [new, new.reset_index(names="stamp"), new.iloc[:5], new.reset_index(names="stamp").iloc[:7]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        unguarded = [_answers(block, layout, is_alarm) for layout in layouts]

    def refuse(self, name, value):
        raise AssertionError("a prediction set %s on the block" % name)

    monkeypatch.setattr(type(block), "__setattr__", refuse)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        guarded = [_answers(block, layout, is_alarm) for layout in layouts]
    for got, expected in zip(guarded, unguarded):
        for g, e in zip(got, expected):
            np.testing.assert_array_equal(np.asarray(g, dtype=float), np.asarray(e, dtype=float))

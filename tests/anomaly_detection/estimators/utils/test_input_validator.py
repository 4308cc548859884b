"""Input validator: every coded error and warning, column resolution, conversion and time checks."""

import logging
import statistics
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from dateutil.parser import isoparse, parse

from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import InputValidator
from quilta_ts_libs.utils import constants as C
from quilta_ts_libs.utils import input_validator as alias_module

FC = C.LEARNING_TYPE_TIMESERIES_FORECASTING
AN = C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
V = InputValidator()


def table(n=50, times=None):
    """Columns: time, a, b (text numbers), label."""
    return pd.DataFrame(
        {
            "time": np.arange(n) if times is None else times,
            "a": np.arange(n, dtype=float),
            "b": [str(i * 0.5) for i in range(n)],
            "label": np.zeros(n),
        }
    )


def run(df=None, **overrides):
    args = dict(
        df=table() if df is None else df,
        learning_type=FC,
        target_columns=["a"],
        feature_columns=["b"],
        timestamp_column="time",
        anomaly_label_column=None,
        holdout_size=0.2,
        user_holdout_df=None,
        tshirt_size="L",
        warn_msg=[],
    )
    args.update(overrides)
    return InputValidator.process_data(**args)


def test_alias_path_names_the_same_class():
    assert alias_module.InputValidator is InputValidator


def _with_cell(df, col, row, value):
    df = df.astype({col: object})
    df.loc[row, col] = value
    return df


ERROR_CASES = {
    "0068E unknown learning type": (lambda: run(learning_type="Forecasting"), "0068E"),
    "0092E forecasting without targets": (lambda: run(target_columns=None), "0092E"),
    "0092E anomaly without features": (
        lambda: run(learning_type=AN, feature_columns=None), "0092E"),
    "0094E anomaly with user holdout": (
        lambda: run(learning_type=AN, user_holdout_df=table(10)), "0094E"),
    "0103E unknown size": (lambda: run(tshirt_size="XXL"), "0103E"),
    "0069E no table": (lambda: V.validate_input_data(None, FC, 0.2, [], table(5)), "0069E"),
    "0095E zero holdout": (lambda: run(holdout_size=0), "0095E"),
    "0101E holdout count above share": (lambda: run(holdout_size=16), "0101E"),
    "0102E holdout ratio above share": (lambda: run(holdout_size=0.5), "0102E"),
    "0097E anomaly count below minimum": (
        lambda: run(learning_type=AN, holdout_size=5), "0097E"),
    "0098E anomaly ratio below minimum": (
        lambda: run(learning_type=AN, holdout_size=0.1), "0098E"),
    "0070E empty user holdout": (lambda: run(user_holdout_df=table(0)), "0070E"),
    "0081E user holdout column count": (
        lambda: run(user_holdout_df=table(5).assign(extra=1)), "0081E"),
    "0082E user holdout column order": (
        lambda: run(user_holdout_df=table(5)[["a", "time", "b", "label"]]), "0082E"),
    "0072E no target resolves": (lambda: run(target_columns=["nope", 9]), "0072E"),
    "0072E target -1 under forecasting": (lambda: run(target_columns=-1), "0072E"),
    "0072E unknown timestamp": (lambda: run(timestamp_column="when"), "0072E"),
    "0074E timestamp also a target": (lambda: run(target_columns=["time", "a"]), "0074E"),
    "0093E too many columns": (
        lambda: V.validate_input_data_col_num(FC, "S", list(range(11)), []), "0093E"),
    "0073E text that spells no number": (
        lambda: run(df=_with_cell(table(), "b", 3, "1,5")), "0073E"),
    "0091E missing target under anomaly prediction": (
        lambda: run(df=_with_cell(table(), "a", 3, np.nan).astype({"a": float}),
                    learning_type=AN, feature_columns=["a"], target_columns=["a"]), "0091E"),
    "0075E repeated time": (
        lambda: run(df=table(times=[0, 0] + list(range(2, 50)))), "0075E"),
    "0076E unreadable time text": (
        lambda: run(df=table(times=["day %d" % i for i in range(50)])), "0076E"),
    "0077E time column already date-times": (
        lambda: run(df=table(times=pd.date_range("2020-01-01", periods=50))), "0077E"),
    "0071E time does not advance": (
        lambda: V.validate_time_interval(
            pd.DataFrame({"t": [5, 5, 5]}), "t", [], C.DataType.INPUT), "0071E"),
    "0087E user holdout older than training": (
        lambda: run(user_holdout_df=table(5, times=[40, 60, 61, 62, 63])), "0087E"),
    "0084E forecasting below minimum rows": (
        lambda: run(df=table(9), holdout_size=1), "0084E"),
    "0096E anomaly below minimum rows": (
        lambda: V.validate_data_len(table(29), AN, "L", []), "0096E"),
}


@pytest.mark.parametrize("call, code", ERROR_CASES.values(), ids=ERROR_CASES.keys())
def test_coded_errors(call, code):
    with pytest.raises(Exception, match="QUILTATSLIBS" + code) as info:
        call()
    assert type(info.value) is Exception


def test_error_arguments_are_filled_in():
    with pytest.raises(Exception) as info:
        run(target_columns=["time", "a"])
    assert str(info.value).startswith("QUILTATSLIBS0074E") and "time" in str(info.value)
    assert "target" in str(info.value)
    with pytest.raises(Exception, match=r"\['nope', '9'\]"):
        run(target_columns=["nope", 9])
    with pytest.raises(Exception, match="target and supporting feature.*10"):
        V.validate_input_data_col_num(FC, "S", [0, 1, 2], list(range(11)))
    V.validate_input_data_col_num(FC, "S", list(range(10)), list(range(10)))  # at the limit


@pytest.mark.parametrize(
    "call, code, shown",
    [
        (lambda: run(learning_type="Forecasting"), "0068E", ["'Forecasting'", FC, AN]),
        (lambda: run(learning_type=None), "0068E", ["None", FC, AN]),
        (lambda: run(tshirt_size="XXL"), "0103E", ["'XXL'", "[S, M, L, XL]"]),
        (lambda: run(tshirt_size=None), "0103E", ["None", "[S, M, L, XL]"]),
        (lambda: V.str2float(pd.DataFrame({"w": ["1", "1,5"]}), [0], C.COLUMN_ROLE_TARGET),
         "0073E", ["target column w", "'1,5'"]),
        (lambda: V.str2float(pd.DataFrame({"w": ["1", "1,5"]}), [0], None),
         "0073E", ["column w", "'1,5'"]),
    ],
)
def test_every_argument_is_shown_also_for_absent_values(call, code, shown):
    with pytest.raises(Exception, match="QUILTATSLIBS" + code) as info:
        call()
    for part in shown:
        assert part in str(info.value)


def test_zero_rows_under_anomaly_prediction_reach_the_coded_error():
    """The minimum share of an empty table is infinite, not a division by zero."""
    with pytest.raises(Exception, match="QUILTATSLIBS0098E.*inf"):
        V.validate_input_data(table(0), AN, 0.2, [])


def limits(monkeypatch, **row):
    for key, value in row.items():
        monkeypatch.setitem(C.INPUT_DATA_LIMITATION[AN][C.ROW], key, value)


@pytest.mark.parametrize(
    "holdout, holdout_max, code, result",
    [
        (20, None, "0012W", 15),   # count above 0.3 * 50: lowered to the share
        (20, 12, "0014W", 12),     # ... or to the largest count, when that is smaller
        (0.5, None, "0013W", 15),  # ratio above 0.3: lowered to 0.3, then counted
        (0.5, 12, "0015W", 12),    # ... or to the largest count
    ],
)
def test_anomaly_holdout_lowered_with_warning(monkeypatch, holdout, holdout_max, code, result):
    if holdout_max is not None:
        limits(monkeypatch, **{C.HOLDOUT_MAX: holdout_max})
    warn = ["earlier"]
    assert V.validate_input_data(table(50), AN, holdout, warn) == result
    assert len(warn) == 2 and warn[0] == "earlier" and warn[1].startswith("QUILTATSLIBS" + code)


def test_holdout_size_becomes_a_row_count():
    assert V.validate_input_data(table(10), "other", 0.25, []) == 2
    assert V.validate_input_data(table(10), "other", 12.7, []) == 12
    assert V.validate_input_data(table(50), FC, 15, []) == 15  # equal to the share passes
    assert V.validate_input_data(table(50), FC, 0.3, []) == 15
    assert V.validate_input_data(table(50), FC, 1.0, []) == 1
    assert V.validate_input_data(table(50), FC, 0.2, [], table(7)) == 7


def test_data_length_limits_and_warnings(monkeypatch):
    monkeypatch.setitem(C.INPUT_DATA_LIMITATION[FC]["S"][C.ROW], C.MAX, 40)
    df = table(41)
    warn = []
    out = V.validate_data_len(df, FC, "S", warn)
    assert len(df) == 41 and list(out.index) == list(range(1, 41))
    assert [w[:17] for w in warn] == ["QUILTATSLIBS0007W", "QUILTATSLIBS0005W"]
    assert "40" in warn[1]
    assert V.validate_data_len(table(40), FC, "S", []) is not None
    same = table(40)
    assert V.validate_data_len(same, FC, "S", []) is same
    warn = []
    V.validate_data_len(table(100), AN, "L", warn)
    assert warn == []  # no few-rows warning under anomaly prediction


def test_uneven_time_steps_warn_and_user_holdout_is_cut():
    times = [str(pd.Timestamp("2020-01-01") + pd.Timedelta(days=d)) for d in range(20)]
    train = table(20, times=times)
    hold_times = [str(pd.Timestamp("2020-01-21") + pd.Timedelta(days=d)) for d in range(20)]
    hold = table(20, times=list(reversed(hold_times)))
    warn = []
    df, h, size, *_ = run(df=train, user_holdout_df=hold, warn_msg=warn)
    # the holdout is sorted by time, then cut to its first int(0.3 * 40) = 12 rows
    assert size == 12 and len(h) == 12 and len(df) == 32
    assert list(df.index) == list(range(32))
    assert df["time"].iloc[-1] == pd.Timestamp("2020-02-01")
    assert [w[:17] for w in warn] == ["QUILTATSLIBS0006W", "QUILTATSLIBS0007W"]

    warn = []
    V.validate_time_interval(pd.DataFrame({"t": [0, 1, 2, 4]}), "t", warn, C.DataType.HOLDOUT)
    assert warn[-1].startswith("QUILTATSLIBS0004W") and "holdout" in warn[-1]


@pytest.mark.parametrize(
    "times, warns",
    [([0, 4, 9, 15], False), ([0, 1, 2, 4], True), ([0, 10, 21, 30], False), ([1, 2, 3], False)],
)
def test_time_step_spread_threshold(times, warns):
    warn = []
    V.validate_time_interval(pd.DataFrame({"t": times}), "t", warn, C.DataType.INPUT)
    assert bool(warn) is warns


def test_missing_warning_list_logs_instead_of_failing(caplog):
    with caplog.at_level(logging.WARNING):
        out = run(df=table(50), warn_msg=None)
    assert len(out[0]) == 50
    assert "QUILTATSLIBS0007W" in caplog.text


def test_process_data_results_and_in_place_conversion():
    df = table(50, times=['"2020-01-%02d"' % d for d in range(1, 21)]
               + ["2020-03-%02d" % d for d in range(1, 31)])
    df = df.sample(frac=1, random_state=0)
    warn = []
    out_df, hold, size, targets, features, ts, label = run(
        df=df, target_columns=[2.9, "a"], feature_columns=-1, anomaly_label_column="label",
        warn_msg=warn,
    )
    # the jump from January to March makes the steps uneven
    assert [w[:17] for w in warn] == ["QUILTATSLIBS0004W", "QUILTATSLIBS0007W"]
    assert "input data" in warn[0]
    assert (hold, size, targets, features, ts, label) == (None, 10, [2, 1], [], 0, -1)
    assert df["b"].dtype == np.float64  # the caller's frame was converted in place
    assert out_df["time"].is_monotonic_increasing
    assert pd.api.types.is_datetime64_any_dtype(out_df["time"])

    out = run(learning_type=AN, target_columns=[2, 1], feature_columns=["b", "a"],
              anomaly_label_column=3.0, timestamp_column=-1)
    assert out[3:] == ([1, 2], [1, 2], -1, 3)


@pytest.mark.parametrize(
    "cols, role, learning_type, expected",
    [
        (["b"], C.COLUMN_ROLE_TARGET, FC, [2]),
        ([2.0], C.COLUMN_ROLE_TARGET, FC, [2]),
        ([3, 2], C.COLUMN_ROLE_TARGET, FC, [3, 2]),
        ([3, 2], C.COLUMN_ROLE_TARGET, AN, [2, 3]),
        ([2.9, -0.5], C.COLUMN_ROLE_FEATURE, FC, [2, 0]),
        ([0, "zz", 9, None, -1], C.COLUMN_ROLE_FEATURE, FC, [0]),
        ([1, "a"], C.COLUMN_ROLE_FEATURE, FC, [1, 1]),
        ([np.int64(2), np.float64(1.5)], C.COLUMN_ROLE_FEATURE, FC, [2, 1]),
        ([np.nan, float("inf")], C.COLUMN_ROLE_FEATURE, FC, []),
        ([], C.COLUMN_ROLE_TARGET, AN, []),
        (["label", "time"], C.COLUMN_ROLE_TIMESTAMP, FC, 3),
    ],
)
def test_get_cols_idx(cols, role, learning_type, expected):
    assert V.get_cols_idx(table(5), cols, role, learning_type) == expected


def test_integer_positions_are_never_labels():
    df = pd.DataFrame(np.zeros((3, 3)), columns=[10, 11, 12])
    assert V.get_cols_idx(df, [10, "11", 1], C.COLUMN_ROLE_FEATURE, FC) == [1]
    with pytest.raises(TypeError, match="time_col_name"):
        run(df=pd.DataFrame(np.arange(60.0).reshape(20, 3)), target_columns=[1],
            feature_columns=-1, timestamp_column=0, holdout_size=1)


@pytest.mark.parametrize(
    "call",
    [
        lambda: run(learning_type=type("S", (str,), {})(FC)),
        lambda: run(warn_msg=()),
        lambda: V.get_cols_idx(table(5), (0,), C.COLUMN_ROLE_TARGET, FC),
        lambda: V.str2float(table(5), [0], 1),
        lambda: V.process_data_by_time_col(table(5), None, 0, FC, 1, []),
    ],
)
def test_argument_types_are_checked_exactly(call):
    with pytest.raises(TypeError) as info:
        call()
    assert "QUILTATSLIBS" not in str(info.value)


def test_str2float_quotes_empty_and_failure():
    df = pd.DataFrame({
        "x": ["1.5", '"2"', "", '""'],
        "y": [" 3 ", '"3"', "nan", "1_000"],
        "n": [1, 2, 3, 4],
        "z": ["1", '  "3"', "2", "4"],
    })
    assert V.str2float(df, [0, 1, 0, 2], C.COLUMN_ROLE_FEATURE) is df
    np.testing.assert_array_equal(df["x"], [1.5, 2.0, np.nan, np.nan])
    np.testing.assert_array_equal(df["y"], [3.0, 3.0, np.nan, 1000.0])
    assert df["n"].dtype == np.int64
    with pytest.raises(Exception, match="QUILTATSLIBS0073E.*feature column z"):
        V.str2float(df, [3], C.COLUMN_ROLE_FEATURE)
    assert df["z"].tolist() == ["1", '  "3', "2", "4"]  # quote-stripped, not converted
    with pytest.raises(Exception, match="QUILTATSLIBS0073E"):
        V.str2float(pd.DataFrame({"w": ["1", None]}), [0], C.COLUMN_ROLE_FEATURE)


def test_check_missing_markers():
    df = pd.DataFrame({"f": [1.0, 2.0], "g": [1.0, np.nan], "h": [np.nan, 1.0], "m": [False, True]})
    V.check_missing(df, [0])
    with pytest.raises(Exception, match="QUILTATSLIBS0091E.*column g"):
        V.check_missing(df, [0, 1, 2])
    with pytest.raises(Exception, match="QUILTATSLIBS0091E.*column m"):
        V.check_missing(df, [3], True)
    V.check_missing(df, [1], float("nan"))  # another NaN object equals nothing
    with pytest.raises(TypeError):
        V.check_missing(pd.DataFrame({"s": ["a"]}), [0])


def test_parse_time_col_quotes_and_iso_fallback():
    df = pd.DataFrame({"t": ['""2021-03-04""', "2021-03-05"]})
    V.parse_time_col(df, "t", C.DataType.INPUT)
    assert df["t"].tolist() == [pd.Timestamp("2021-03-04"), pd.Timestamp("2021-03-05")]
    # ISO week dates are refused by the general parser: the whole column is read as ISO 8601
    df = pd.DataFrame({"t": ["2021-03-04T01:01:00", "2021-W09-4T01:02"]})
    V.parse_time_col(df, "t", C.DataType.INPUT)
    assert df["t"].tolist() == [pd.Timestamp("2021-03-04 01:01"), pd.Timestamp("2021-03-04 01:02")]
    numbers = pd.DataFrame({"t": [3, 1, 2]})
    V.parse_time_col(numbers, "t", C.DataType.INPUT)
    assert numbers["t"].tolist() == [3, 1, 2]
    bad = pd.DataFrame({"t": ["2021-03-04", None]})
    with pytest.raises(Exception, match="QUILTATSLIBS0076E.* in the training data"):
        V.parse_time_col(bad, "t", C.DataType.TRAINING)
    assert bad["t"].tolist() == ["2021-03-04", None]


def _parsed_value_by_value(texts):
    """Reference: every text, quotes stripped, read by the general parser, else all of them by
    the ISO 8601 parser; None when neither reads the whole column."""
    stripped = [str(v).strip('"') for v in texts]
    for parser in (lambda v: parse(v, fuzzy=False), isoparse):
        try:
            return [parser(v) for v in stripped]
        except Exception:
            pass
    return None


@pytest.mark.parametrize(
    "texts",
    [
        ["2021-03-04", "2021-03-05", '"2021-03-06"'],
        ["2021-03-04 10:00", "2021-03-04T10:00:30", "2021-03-04 10:01:00.5",
         "2021-03-04 10:02:00.123456"],
        ["2021-03-04 10:00:00.1234567", "2021-03-05"],  # beyond microseconds
        ["03/04/2021", "13/04/2021"],  # month first unless the month cannot be
        ["2021-03", "2021-04"],  # the day comes from today
        ["2021-03-04T10:00+01:00", "2021-03-05T10:00+01:00"],
        ["2021-03-04T10:00Z", "2021-03-05T10:00+02:00"],
        ["2021-03-04 24:00", "2021-03-05"],  # only the ISO 8601 parser reads 24:00
        ["2021-02-30", "2021-03-01"],
        ["2021-03-04", np.nan],
    ],
)
def test_time_texts_parse_as_value_by_value(texts):
    df = pd.DataFrame({"t": pd.Series(texts, dtype=object), "n": range(len(texts))})
    expected = _parsed_value_by_value(texts)
    reference = df.copy()
    if expected is None:
        with pytest.raises(Exception, match="QUILTATSLIBS0076E"):
            V.parse_time_col(df, "t", C.DataType.INPUT)
        pd.testing.assert_frame_equal(df, reference)  # left as it was
        return
    reference["t"] = expected
    V.parse_time_col(df, "t", C.DataType.INPUT)
    pd.testing.assert_frame_equal(df, reference)


def _steps_reference(values):
    diffs = [b - a for a, b in zip(values[:-1], values[1:])]
    diffs = [d.total_seconds() if type(d) is pd.Timedelta else d for d in diffs]
    mean, stdev = statistics.mean(diffs), statistics.stdev(diffs)
    if mean == 0:
        return "0071E"
    return "0004W" if 100.0 * stdev / mean > 20.0 else None


_RNG = np.random.default_rng(3)
_STEP_COLUMNS = {
    "even integers": np.arange(0, 3000, 3),
    "uneven integers": np.cumsum(_RNG.integers(1, 4, 1000)),
    "slightly uneven floats": np.cumsum(1.0 + 0.1 * _RNG.random(1000)),
    # steps m - m/5, m, m + m/5: exactly 20 % apart, a hair above in plain float arithmetic
    "float spread at the limit": np.array([0.0, 969.0370370370371, 2180.3333333333335,
                                           3633.888888888889]),
    "floats with NaN": np.array([0.0, 1.0, np.nan, 3.0]),
    "equal floats": np.full(5, 2.5),
    "booleans": np.array([False, True, True]),
    "date-times": pd.date_range("2020-01-01", periods=500, freq="37min").append(
        pd.DatetimeIndex(["2020-01-03 12:00:00.000000001"])),
    "zoned date-times": pd.date_range("2021-03-27", periods=300, freq="h", tz="Europe/Berlin"),
    "uneven date-times": pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-04"]),
    "nullable integers": pd.array([1, 2, 4, 5], dtype="Int64"),
}


@pytest.mark.parametrize("values", _STEP_COLUMNS.values(), ids=_STEP_COLUMNS.keys())
def test_time_step_checks_match_exact_statistics(values):
    df = pd.DataFrame({"t": values})
    warn = ["earlier"]
    try:
        expected = _steps_reference(df["t"].tolist())
    except Exception as exc:  # not a coded failure: it reaches the caller as it is
        with pytest.raises(type(exc)):
            V.validate_time_interval(df, "t", warn, C.DataType.INPUT)
        return
    if expected == "0071E":
        with pytest.raises(Exception, match="QUILTATSLIBS0071E"):
            V.validate_time_interval(df, "t", warn, C.DataType.INPUT)
    else:
        V.validate_time_interval(df, "t", warn, C.DataType.INPUT)
        assert [w[12:17] for w in warn[1:]] == ([expected[:5]] if expected else [])
    assert warn[0] == "earlier"


@pytest.mark.parametrize(
    "cells",
    [
        ["1.5", '"2"', "", '""', " 3 ", "1_000", "-inf", "NaN"],
        ["1.5", np.nan, '"7e-3"'],
        ["1.5", None],
        [1, "2", 3.5, np.nan],
        ["1", '  "3"'],
        ["0x10"],
        [],
    ],
)
def test_text_cells_convert_as_one_by_one(cells):
    df = pd.DataFrame({"c": pd.Series(cells, dtype=object)})
    texts = [str(v).strip('"') for v in cells]
    try:
        expected = [float(t) if t else np.nan for t in texts]
    except ValueError as exc:
        with pytest.raises(Exception, match="QUILTATSLIBS0073E") as info:
            V.str2float(df, [0], C.COLUMN_ROLE_FEATURE)
        assert str(exc) in str(info.value)
        assert df["c"].tolist() == texts  # left quote-stripped, not converted
        return
    V.str2float(df, [0], C.COLUMN_ROLE_FEATURE)
    assert df["c"].dtype == np.float64
    np.testing.assert_array_equal(df["c"].to_numpy(), expected)


@pytest.mark.parametrize(
    "ratio, words",
    [(Fraction(1, 3), "one third"), (Fraction(2, 6), "one third"), (1 / 3, None),
     (0.333, None), (0.3, None)],
)
def test_ratio_words_only_for_an_exact_third(ratio, words):
    assert V._frac2words(ratio) == words


@pytest.mark.parametrize(
    "train_rows, hold_rows, learning_type, size, kept, new_size",
    [
        (10, 10, FC, 10, 6, 6),        # 10 > 0.3 * 20: first int(6.0) rows kept
        (14, 6, FC, 6, 6, 6),          # exactly the share: untouched
        (10, 10, FC, 0.5, 6, 0.3),     # a ratio above the share becomes the share
        (1, 1, FC, 1, 0, 0),           # int(0.3 * 2) = 0: cut to nothing
        (10, 10, "other", 10, 10, 10),  # no limits for this learning type
    ],
)
def test_user_holdout_cut_to_the_allowed_share(
    train_rows, hold_rows, learning_type, size, kept, new_size
):
    hold = table(hold_rows)
    warn = []
    out, out_size = V.validate_user_holdout_len(table(train_rows), hold, learning_type, size, warn)
    assert len(out) == kept and out_size == new_size and len(hold) == hold_rows
    assert out["time"].tolist() == list(range(kept))  # the earliest rows remain
    assert [w[:17] for w in warn] == (["QUILTATSLIBS0006W"] if kept < hold_rows else [])


def test_user_holdout_may_start_at_the_last_training_time():
    train = pd.DataFrame({"t": [1, 2, 3]})
    V.check_user_holdout_newer(train, pd.DataFrame({"t": [3, 4]}), "t")
    with pytest.raises(Exception, match="QUILTATSLIBS0087E"):
        V.check_user_holdout_newer(train, pd.DataFrame({"t": [2.5, 4]}), "t")

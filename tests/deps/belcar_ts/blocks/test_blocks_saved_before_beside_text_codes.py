"""Blocks of the statistical engine saved and pickled before fits noted which value columns held
numbers, fitted on a frame with a text site code column beside two columns of numbers (some
codes, such as "12", read as numbers): loaded now, they count the columns as they were fitted
(the code column a text column, so that a position names the column of numbers it named then)
and answer as they answered when saved, whatever the codes of the later rows; a column of
numbers they read that comes back holding "ERR" is refused naming it.

The saves in saved_before_number_columns/beside_codes were made by the library of then:
`MADE[tag]().fit(made_on().iloc[:200])`, saved under `tag` and pickled to `tag`.pkl, with the
answers of `predict` on each of `later()` in answers.json."""

import copy
import io
import json
import os
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import BoxcoxAlarm, SeasonalSumAlarm
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import ARIMA, HWAdditive

ROWS = 240
MADE = {
    "hw_position_1": lambda: HWAdditive(target_column_indices=[1], samples_per_season=24),
    "hw_position_0": lambda: HWAdditive(target_column_indices=[0], samples_per_season=24),
    "arima_position_1": lambda: ARIMA(target_column_indices=[1]),
    "sum_alarm_a": lambda: SeasonalSumAlarm(target_column_indices=["a"]),
    "boxcox_alarm_b": lambda: BoxcoxAlarm(target_column_indices=["b"]),
}
SAVED = os.path.join(os.path.dirname(__file__), "saved_before_number_columns", "beside_codes")


def made_on(codes=("12", "A7", "12", "B3")):
    """A site code (texts) beside a daily-shaped flow "a" and a level "b", hourly."""
    rng = np.random.default_rng(5)
    t = np.arange(ROWS)
    frame = pd.DataFrame({"code": [codes[i % len(codes)] for i in range(ROWS)]},
                         index=pd.date_range("2024-01-01", periods=ROWS, freq="h"))
    frame["a"] = 50 + 5 * np.sin(2 * np.pi * t / 24) + rng.normal(size=ROWS)
    frame["b"] = 20 + rng.normal(size=ROWS)
    return frame


def later():
    """{what the codes are: the later rows}."""
    return {"as at the fit": made_on().iloc[200:],
            "all read as numbers": made_on(("12", "13")).iloc[200:],
            "with leading zeros": made_on(("0042", "0107")).iloc[200:],
            "none read as numbers": made_on(("A7", "B3")).iloc[200:]}


def quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


def kept_forms(tag):
    with open(os.path.join(SAVED, tag + ".pkl"), "rb") as handle:
        pickled = pickle.load(handle)
    return {"pickle": pickled, "save": type(MADE[tag]()).load(os.path.join(SAVED, tag))}


@pytest.mark.parametrize("tag", sorted(MADE))
def test_a_block_saved_before_beside_a_text_code_column_answers_as_then(tag):
    with open(os.path.join(SAVED, "answers.json")) as handle:
        answers = json.load(handle)
    fitted_now = quiet(lambda: MADE[tag]().fit(made_on().iloc[:200]))
    for kind, kept in kept_forms(tag).items():
        for codes, rows in later().items():
            then = np.asarray(answers["%s|%s" % (tag, codes)], dtype=float)
            got = np.asarray(quiet(lambda: copy.deepcopy(kept).predict(rows)), dtype=float)
            np.testing.assert_allclose(got, then, rtol=1e-9, atol=1e-12, err_msg=str((tag, kind, codes)))
            # (and as the block fitted now answers)
            now = np.asarray(quiet(lambda: copy.deepcopy(fitted_now).predict(rows)), dtype=float)
            np.testing.assert_allclose(got, now, rtol=1e-9, atol=1e-12, err_msg=str((tag, kind, codes, "now")))


@pytest.mark.parametrize("tag", sorted(MADE))
def test_a_block_saved_before_refuses_a_column_it_reads_holding_err(tag):
    """The column each block reads: position 1 of the columns of numbers is "b", position 0 "a"."""
    read = {"hw_position_1": "b", "hw_position_0": "a", "arima_position_1": "b", "sum_alarm_a": "a",
            "boxcox_alarm_b": "b"}[tag]
    rows = made_on().iloc[200:]
    for kind, kept in kept_forms(tag).items():
        written = rows.astype({read: object})
        written.iloc[5, list(rows.columns).index(read)] = "ERR"
        back = pd.read_csv(io.StringIO(written.to_csv()), index_col=0, dtype={"code": str})
        back.index = rows.index
        with pytest.raises(ValueError, match="(?s)%r.*'ERR'" % read):
            quiet(lambda: copy.deepcopy(kept).predict(back))

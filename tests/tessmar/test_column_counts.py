"""Column counts of the engine forecaster: rows wider than the training table are refused at
every prediction entry and at continued training, naming both counts; narrower rows meet the
history road's own errors; scoring refuses any other count."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

T = np.arange(120.0)


def _table():
    return np.c_[10 + np.sin(T / 6), 20 + np.cos(T / 7), 30 + np.sin(T / 9)]


@pytest.fixture(scope="module")
def fitted():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return TessMarForecaster().fit(_table())


ENTRIES = {
    "predict": lambda f, X: f.predict(X, prediction_horizon=2),
    "sliding window": lambda f, X: f.predict(X, prediction_type="sliding_window"),
    "multi-step sliding window": lambda f, X: f.predict_multi_step_sliding_window(X, prediction_horizon=2),
    "history": lambda f, X: f.predict_on_history_single(X, prediction_horizon=2),
    "score": lambda f, X: f.score(X),
}


@pytest.mark.parametrize("entry", list(ENTRIES), ids=str)
def test_wider_rows_are_refused_naming_both_counts(fitted, entry):
    rows = _table()[-4:]
    before = fitted.predict(rows, prediction_horizon=2)
    assert fitted.n_features_in_ == 3
    with pytest.raises(ValueError, match="X has 5 features, but TessMarForecaster is expecting 3"):
        ENTRIES[entry](fitted, np.c_[rows, rows[:, :2]])
    # the training width forecasts as before, and the fitted models were not touched
    np.testing.assert_allclose(fitted.predict(rows, prediction_horizon=2), before)


def test_narrower_rows_keep_the_history_errors(fitted):
    rows = _table()[-4:, :2]
    # without a time column the third target's values are missing from the rows
    with pytest.raises(IndexError):
        fitted.predict(rows)
    with pytest.raises(ValueError, match="X has 2 features, but TessMarForecaster is expecting 3"):
        fitted.score(rows)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        timed = TessMarForecaster(ts_icol_loc=[0]).fit(np.c_[T, _table()])
    with pytest.raises(RuntimeError, match="QUILTATSLIBS0006E"):
        timed.predict(np.c_[T[-3:] + 120, _table()[-3:, :1]])


def test_continued_training_refuses_wider_rows():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        forecaster = TessMarForecaster().fit(_table()[:100])
    with pytest.raises(ValueError, match="X has 4 features, but TessMarForecaster is expecting 3"):
        forecaster.fit(np.c_[_table()[100:], T[100:]])
    assert forecaster.get_last_updated() == 99
    # the refused call absorbed nothing; the training width continues from row 100
    forecaster.fit(_table()[100:])
    assert forecaster.get_last_updated() == 119

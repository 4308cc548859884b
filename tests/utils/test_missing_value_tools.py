"""Missing-value tools: best-imputer search, missing-ratio checks, skip-fit parameters, column fills."""

import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from quilta_ts_libs.utils import missing_value_tools as tools
from quilta_ts_libs.vorn.imputers.interpolators import LinearImputer, PreMLImputer
from quilta_ts_libs.vorn.imputers.learned_gap_filler import LearnedGapFiller


class fill:  # noqa: N801 - the class name the fill settings belong to
    def fit_transform(self, X):
        return SimpleImputer().fit_transform(X)


def _series(rows):
    rng = np.random.default_rng(rows)
    X = 200 + np.cumsum(rng.normal(0, 1, (rows, 2)), axis=0)
    X[rng.random(X.shape) < 0.1] = np.nan
    return X


def test_search_best_imputer(monkeypatch):
    with pytest.raises(Exception, match="QUILTATSLIBS0061E"):
        tools.search_best_imputer(None, [])
    only = LinearImputer()
    assert tools.search_best_imputer(None, [only]) == (only, 0.0, [(only, 0.0)])
    X = _series(120)
    before = X.copy()
    candidates = [SimpleImputer(), LinearImputer()]
    best, score, scores = tools.search_best_imputer(X, candidates)
    assert best is candidates[1] and score == min(s for _, s in scores) and [c for c, _ in scores] == candidates
    np.testing.assert_array_equal(X, before)
    table = pd.DataFrame(X)
    tools.search_best_imputer(table, candidates)
    pd.testing.assert_frame_equal(table, pd.DataFrame(before))

    built = []
    original = PreMLImputer.__init__

    def recording(self, *args, **kwargs):
        built.append(kwargs.get("random_sample_size"))
        original(self, *args, **kwargs)

    monkeypatch.setattr(PreMLImputer, "__init__", recording)
    for rows in (3000, 3001):
        tools.search_best_imputer(np.arange(float(rows)).reshape(-1, 1), [SimpleImputer(), LinearImputer()])
    assert built == [None, 3000]


@pytest.mark.parametrize(
    "winner,params,code",
    [
        (fill(), {"imputer_fill_type": "value", "imputer_fill_value": 3}, None),
        (fill(), {"imputer_fill_type": "mean", "imputer_fill_value": 3}, "QUILTATSLIBS0002W"),
        (fill(), {"imputer_fill_type": "median", "imputer_fill_value": 3}, "QUILTATSLIBS0002W"),
        (fill(), {"imputer_fill_type": "mean"}, None),
        (LinearImputer(), {"imputer_fill_value": 3}, "QUILTATSLIBS0003W"),
        (LinearImputer(), {}, None),
    ],
)
def test_fill_setting_warnings(caplog, winner, params, code):
    with caplog.at_level(logging.WARNING, logger=tools.__name__):
        tools.search_best_imputer(None, [winner], **params)
    codes = [r.getMessage().split(":")[0] for r in caplog.records if r.name == tools.__name__]
    assert codes == ([code] if code else [])


def test_examine_missing_values():
    X = np.array([[1.0, np.nan], [2.0, np.nan], [np.nan, 4.0], [4.0, 5.0]])
    assert tools.examine_missing_values(None, np.nan, 0.1) is False
    assert tools.examine_missing_values(np.ones((3, 2)), np.nan, 0.0, only_detect=False) is False
    assert tools.examine_missing_values(X, np.nan, 0.0) is True
    assert tools.examine_missing_values(X, np.nan, 0.5, only_detect=False) is True
    with pytest.raises(Exception, match=r"QUILTATSLIBS0060E.*0\.5.* b .*0\.3"):
        tools.examine_missing_values(X, np.nan, 0.3, only_detect=False, X_column_name=["a", "b"])
    with pytest.raises(Exception, match=r"0\.25 of column 1 "):
        tools.examine_missing_values(X, np.nan, 0.2, only_detect=False)
    marked = np.array([[-1.0, np.nan], [2.0, 3.0]])
    assert tools.examine_missing_values(np.array([[np.nan, 1.0]]), -1, 0.0) is False
    with pytest.raises(Exception, match="column 1 "):
        tools.examine_missing_values(marked, -1, 0.4, only_detect=False)


def test_get_skip_imputer_params():
    assert tools.get_skip_imputer_params(LinearRegression()) == {}
    pipeline = Pipeline(
        [
            ("interp_imputer", PreMLImputer()),
            ("gap_imputer", SimpleImputer()),
            ("learned_imputer", LearnedGapFiller()),
            ("imputer", PreMLImputer()),
            ("model", LinearRegression()),
        ]
    )
    assert tools.get_skip_imputer_params(pipeline) == {
        "interp_imputer__skip_fit": True,
        "learned_imputer__skip_fit": True,
    }


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_impute_list_and_multi_array():
    np.testing.assert_array_equal(tools.impute_list([np.nan, 2, np.nan, 5]), [0, 2, 2, 5])
    np.testing.assert_array_equal(tools.impute_list([np.nan, 2, np.nan, 5], default_value=7), [7, 2, 2, 5])
    np.testing.assert_array_equal(tools.impute_list([-1, 2, -1, 5], missing_val_identifier=-1), [0, 2, 2, 5])
    X = np.array([[np.nan, 1.0, np.nan], [2.0, np.nan, 3.0], [np.nan, 4.0, np.nan]])
    out = tools.impute_multi_array(X, [7, 8], [2, 0])
    assert isinstance(out, np.matrix) and out.shape == X.shape
    np.testing.assert_array_equal(np.asarray(out), [[7, 1, 8], [2, np.nan, 3], [2, 4, 3]])
    with pytest.raises(Exception, match="Length of X is not same as default values"):
        tools.impute_multi_array(X, [1, 2], [0])

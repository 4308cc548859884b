"""Episode feature tables: the batched extraction against each function called on each series,
and the replacement of non-finite values that makes the table one a model takes."""

import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
    ComprehensiveFCParameters,
    TSFreshFeatureExtractor,
)


def _episodes():
    """Episodes of mixed lengths with two series each, among them series that make some
    calculators give NaN or infinities: negative values, zero mean, a constant, missing
    values, all zeros, a short series and an outlier."""
    rng = np.random.default_rng(11)
    zero_mean = np.array([1.0, -1.0, 2.0, -2.0, 0.5, -0.5] * 5)
    specials = [
        (rng.normal(size=60), rng.gamma(2.0, size=60)),
        (zero_mean, np.full(30, 3.0)),
        (np.r_[rng.normal(size=20), np.nan, rng.normal(size=19)], rng.normal(size=40).cumsum()),
        (rng.normal(size=60), rng.uniform(1, 2, size=60)),
        (rng.normal(size=21), np.zeros(21)),
        (np.r_[rng.normal(size=25), 1e6, rng.normal(size=4)], -rng.gamma(1.0, size=30)),
    ]
    data = [pd.DataFrame({"a": a, "b": b}) for a, b in specials]
    return pd.DataFrame({"episode_id": range(len(data)), "episode_data": data})


@pytest.fixture(scope="module")
def episodes():
    return _episodes()


@pytest.fixture(scope="module")
def batch_table(episodes):
    extractor = TSFreshFeatureExtractor(fc_params=ComprehensiveFCParameters(),
                                        impute_non_finite=False)
    return extractor, extractor.fit_transform(episodes)


def test_batched_extraction_equals_each_function_on_each_series(episodes, batch_table):
    extractor, table = batch_table
    expected_rows = []
    for data in episodes["episode_data"]:
        frame = data
        row = {}
        for series in frame.columns:
            values = np.asarray(frame[series], dtype=np.float64)
            for method, settings in ComprehensiveFCParameters().items():
                for setting in settings or [None]:
                    name = "__".join([series, method] + [
                        f"{k}_{setting[k]!r}" for k in sorted(setting or {})])
                    row[name] = float(getattr(functions, method)(values, **(setting or {})))
        expected_rows.append(row)
    expected = pd.DataFrame(expected_rows)
    assert list(table.columns) == list(expected.columns)
    np.testing.assert_allclose(table.to_numpy(), expected.to_numpy(), rtol=1e-12, atol=1e-12,
                               equal_nan=True)
    # The inputs do reach the non-finite values that the module text names.
    assert np.isnan(table.loc[0, "a__sum_log_values"])
    assert np.isnan(table.loc[0, "a__geometric_mean"])
    assert not np.isfinite(table.loc[1, "a__coefficient_variation__k_1"])
    assert not np.isfinite(table.loc[1, "a__mean_variance"])


def _reference_impute(table):
    out = table.copy()
    for column in out.columns:
        values = out[column]
        finite = values[np.isfinite(values)]
        high, low, middle = ((finite.max(), finite.min(), finite.median()) if len(finite)
                             else (0.0, 0.0, 0.0))
        out[column] = values.replace(np.inf, high).replace(-np.inf, low).fillna(middle)
    return out


def test_default_table_is_imputed_per_column_and_a_forest_takes_it(episodes, batch_table,
                                                                  caplog):
    _, raw = batch_table
    extractor = TSFreshFeatureExtractor(fc_params=ComprehensiveFCParameters())
    with caplog.at_level(logging.INFO):
        table = extractor.fit_transform(episodes)
    pd.testing.assert_frame_equal(table, _reference_impute(raw), rtol=1e-12)
    assert np.isfinite(table.to_numpy()).all()
    replaced = int((~np.isfinite(raw.to_numpy())).sum())
    assert replaced > 0 and f"replaced {replaced} non-finite values" in caplog.text
    RandomForestClassifier(n_estimators=5, random_state=0).fit(table, ([0, 1] * 4)[:len(table)])
    # One episode alone is imputed with the statistics of the fitted table.
    one = extractor.transform(episodes.iloc[[1]])
    column = "a__coefficient_variation__k_1"
    stats = _reference_impute(raw)[column]
    assert raw.loc[1, column] == np.inf and one.loc[1, column] == stats.max()
    np.testing.assert_allclose(one.to_numpy(), table.iloc[[1]].to_numpy(), rtol=1e-12)


def test_imputation_leaves_a_finite_table_alone_and_can_be_turned_off(episodes, batch_table):
    _, raw = batch_table
    finite = episodes.iloc[[0, 3]]
    settings = {"mean": None, "std": None, "quantile": [{"q": 0.3}]}
    on = TSFreshFeatureExtractor(fc_params=settings).fit_transform(finite)
    off = TSFreshFeatureExtractor(fc_params=settings, impute_non_finite=False).fit_transform(finite)
    pd.testing.assert_frame_equal(on, off)
    kept = TSFreshFeatureExtractor(fc_params={"sum_log_values": None},
                                   impute_non_finite=False).fit_transform(episodes)
    assert kept["a__sum_log_values"].isna().sum() == raw["a__sum_log_values"].isna().sum() > 0


def test_root_cause_explainer_predicts_episodes_whose_features_are_nan(episodes):
    from sklearn.feature_selection import SelectKBest
    from sklearn.pipeline import Pipeline
    from sklearn.tree import DecisionTreeClassifier

    from quilta_ts_libs.deps.vorn.utils.indicator_origin import IndicatorOrigin

    settings = {"sum_log_values": None, "geometric_mean": None, "mean": None, "std": None}
    extractor = TSFreshFeatureExtractor(fc_params=settings)
    table = extractor.fit_transform(episodes)
    y = [0, 1, 0, 1, 0, 1][:len(table)]
    model = Pipeline([("select", SelectKBest(k=4)),
                      ("tree", DecisionTreeClassifier(random_state=0))]).fit(table, y)
    origin = IndicatorOrigin(["episode_id", "episode_data"])
    origin.generate_root_cause_pipeline(extractor, model)
    records = origin.predict(episodes)
    assert [r["prediction"] for r in records] == list(model.predict(table))

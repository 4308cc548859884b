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


# Settings at the edges of the calculators' own guards (windows longer than the series,
# negative and oversized lags, a focus counted from the end, bins that collapse, orders the
# series cannot embed), for the calculators the extractor computes a block of series at once.
_EDGE_SETTINGS = {
    "count": None, "mean": None, "median": None, "std": None, "skew": None,
    "absoluate_sum_of_changes": None, "absoluate_sum_of_change": None,
    "mean_second_derivative_central": None,
    "quantile": [{"q": 0}, {"q": 1}, {"q": 0.25}],
    "ratio_beyond_r_sigma": [{"r": 0}, {"r": 1.5}],
    "large_standard_deviation": [{"r": 0.0}, {"r": 0.3}],
    "outlier_segment_count": [{"consecutive": 1}, {"consecutive": 50}],
    "lumpiness": [{"width": 0}, {"width": 1}, {"width": 15}],
    "stability": [{"width": 0}, {"width": 2}, {"width": 20}],
    "histogram_mode": [{"num_bins": "auto"}, {"num_bins": 1}, {"num_bins": 7}, {"num_bins": "fd"}],
    "moments": [{"mom": 0}, {"mom": 5}, {"mom": 2.5}],
    "mean_outlier_test": [{"per": 0}, {"per": 10}, {"per": 60}],
    "std_outlier_test": [{"per": 10}, {"per": 50}],
    "p_left": [{"th": 0.0}, {"th": 0.5}, {"th": 1.0}],
    "trimmed_mean": [{"n": 0.0}, {"n": 0.3}],
    "proportion_within_std_mean": [{"p": 0}, {"p": 3}],
    "proportion_within_std_median": [{"p": 0.5}],
    "coefficient_variation": [{"k": -1}, {"k": 0}, {"k": 3}],
    "approximate_entropy": [{"m": 1, "r": 0.2}, {"m": 3, "r": 0.5}],
    "auto_correlation": [{"lag": None}, {"lag": 0}, {"lag": 5}, {"lag": 100}],
    "time_reversal_asymmetry_statistic": [{"lag": None}, {"lag": -1}, {"lag": 0}, {"lag": 50}],
    "c3": [{"lag": -2}, {"lag": 1}],
    "cid_ce": [{"normalize": True}, {"normalize": False}],
    "symmetry_looking": [{"r": 0}, {"r": 1}],
    "energy_ratio_by_chunks": [{"num_segments": 3, "segment_focus": -1},
                               {"num_segments": 5, "segment_focus": 5},
                               {"num_segments": 0, "segment_focus": -1},
                               {"num_segments": 12, "segment_focus": 11}],
    "index_mass_quantile": [{"q": 0}, {"q": 1}, {"q": 1.5}],
    "friedrich_coefficients": [{"m": 2, "r": 4, "coeff": 0}, {"m": 3, "r": 30, "coeff": 3},
                               {"m": 2, "r": 4, "coeff": 5}, {"m": 2, "r": 4, "coeff": -1}],
    "max_langevin_fixed_point": [{"m": 3, "r": 30}, {"r": 2, "m": 1}],
    "perm_entropy": [{"order": 2, "delay": 2, "normalize": False},
                     {"order": 4, "delay": 1, "normalize": True}],
    "fft_spectral_entropy": [{"fs": 2.0}, {"fs": 1.0, "normalize": True}],
    "welch_spectral_entropy": [{"fs": 1.0, "nperseg": 8, "normalize": True}, {"fs": 3.0}],
    "svd_entropy": [{"order": 3, "delay": 2}, {"order": 10, "delay": 1, "normalize": True}],
    "agg_auto_correlation_mean": [{"lag": None}, {"lag": 3}],
    "agg_auto_correlation_std": [{"lag": 3}],
    "partial_auto_correlation": [{"lag": 0}, {"lag": 2}, {"lag": 100}],
}


def _edge_episodes():
    """Three episodes of each length (2, 9, 40) with three series each: noise, a trend with a
    season, and a constant or a series with a missing value; several series of one length
    share a block."""
    rng = np.random.default_rng(5)
    data = []
    for length in (2, 9, 40):
        for k in range(3):
            odd = np.full(length, 1.5) if k != 1 else np.r_[np.nan, rng.normal(size=length - 1)]
            t = np.arange(length)
            data.append(pd.DataFrame({
                "noise": rng.normal(size=length),
                "season": 0.1 * t + np.sin(t / 2.0) + rng.normal(scale=0.1, size=length),
                "odd": odd,
            }))
    return pd.DataFrame({"episode_id": range(len(data)), "episode_data": data})


def _per_function_table(episodes, settings):
    """The table as each function called on each series gives it, and the settings for which
    some function call raised (left out)."""
    rows, failing = [], set()
    for data in episodes["episode_data"]:
        row = {}
        for series in data.columns:
            values = np.asarray(data[series], dtype=np.float64)
            for method, method_settings in settings.items():
                for k, setting in enumerate(method_settings or [None]):
                    name = "__".join([series, method] + [
                        f"{key}_{setting[key]!r}" for key in sorted(setting or {})])
                    try:
                        row[name] = float(getattr(functions, method)(values, **(setting or {})))
                    except Exception:
                        failing.add((method, k))
        rows.append(row)
    return pd.DataFrame(rows), failing


def test_block_road_equals_each_function_at_the_edges_of_its_settings():
    episodes = _edge_episodes()
    _, failing = _per_function_table(episodes, _EDGE_SETTINGS)
    settings = {}
    for method, method_settings in _EDGE_SETTINGS.items():
        kept = [s for k, s in enumerate(method_settings or [None]) if (method, k) not in failing]
        if kept:
            settings[method] = None if method_settings is None else kept
    assert sum(len(v or [None]) for v in settings.values()) >= 80
    expected, _ = _per_function_table(episodes, settings)
    table = TSFreshFeatureExtractor(fc_params=settings, impute_non_finite=False) \
        .fit_transform(episodes)
    assert list(table.columns) == list(expected.columns)
    np.testing.assert_allclose(table.to_numpy(), expected.to_numpy(), rtol=1e-12, atol=1e-12,
                               equal_nan=True)


@pytest.mark.parametrize("method, setting", [
    ("quantile", {"q": 1.5}),
    ("energy_ratio_by_chunks", {"num_segments": 4, "segment_focus": -5}),
    ("approximate_entropy", {"m": 0, "r": 0.2}),
    ("friedrich_coefficients", {"m": 0, "r": 4, "coeff": 0}),
    ("lumpiness", {"width": 2.0}),
    ("quantile", {"level": 0.5}),
])
def test_a_setting_the_function_refuses_is_refused_as_the_function_refuses_it(method, setting):
    episodes = _edge_episodes().iloc[6:]
    values = np.asarray(episodes["episode_data"].iloc[0]["noise"], dtype=np.float64)
    with pytest.raises(Exception) as expected:
        getattr(functions, method)(values, **setting)
    extractor = TSFreshFeatureExtractor(fc_params={method: [setting]})
    with pytest.raises(expected.type):
        extractor.fit_transform(episodes)


def test_series_of_finite_values_reach_no_function_call_of_the_block_calculators(monkeypatch):
    """Every calculator of the full settings except the statsmodels routines (unit-root test,
    partial autocorrelation, the autocorrelations of the aggregates) is computed without
    calling its function on a series: the functions' series opening is never reached."""
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import (
        _distribution_features, _dynamics_features, _series_stats)

    statsmodels_based = {"augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value",
                         "augmented_dickey_fuller_used_lag", "partial_auto_correlation",
                         "agg_auto_correlation_var", "agg_auto_correlation_median",
                         "agg_auto_correlation_mean", "agg_auto_correlation_std"}
    settings = {k: v for k, v in ComprehensiveFCParameters().items() if k not in statsmodels_based}
    opened = []
    for module, name in ((_distribution_features, "_open"), (_dynamics_features, "_series"),
                         (_series_stats, "_series")):
        original = getattr(module, name)
        monkeypatch.setattr(module, name,
                            lambda *a, _f=original, _n=name, **k: opened.append(_n) or _f(*a, **k))
    rng = np.random.default_rng(2)
    data = [pd.DataFrame({"a": rng.normal(size=50), "b": rng.gamma(2.0, size=50)})
            for _ in range(4)]
    episodes = pd.DataFrame({"episode_id": range(4), "episode_data": data})
    table = TSFreshFeatureExtractor(fc_params=settings, impute_non_finite=False) \
        .fit_transform(episodes)
    assert table.shape == (4, 2 * sum(len(v or [None]) for v in settings.values()))
    assert opened == []


def _short_episodes(seed=5):
    """Two series per episode for every length of 5 to 20 values: random walks, noise with a
    missing value or two, a constant, integers."""
    rng = np.random.default_rng(seed)
    data = []
    for n in range(5, 21):
        gappy = rng.normal(size=n)
        gappy[rng.choice(n, size=1 + n // 10, replace=False)] = np.nan
        data.append(pd.DataFrame({"a": rng.normal(size=n).cumsum(), "b": gappy}))
        data.append(pd.DataFrame({"a": np.full(n, 2.0), "b": rng.integers(0, 4, n) * 1.0}))
    return pd.DataFrame({"episode_id": range(len(data)), "episode_data": data})


def test_short_episodes_give_nan_where_the_length_alone_refuses_a_setting():
    """Episodes of 5 to 20 values under every feature setting: the table is built; a setting
    whose routine refuses an episode for its length (statsmodels' partial autocorrelation past
    half the values) is NaN there and equals statsmodels' own coefficient where it is taken;
    every other value is the function's on that series."""
    from statsmodels.tsa.stattools import pacf

    episodes = _short_episodes()
    table = TSFreshFeatureExtractor(fc_params=ComprehensiveFCParameters(),
                                    impute_non_finite=False).fit_transform(episodes)
    assert table.shape == (32, 2 * 244)
    refused = 0
    for row, data in zip(table.itertuples(index=False), episodes["episode_data"]):
        row = dict(zip(table.columns, row))
        for series in data.columns:
            values = np.asarray(data[series], dtype=np.float64)
            known = values[~np.isnan(values)]
            for method, settings in ComprehensiveFCParameters().items():
                for setting in settings or [None]:
                    name = "__".join([series, method] + [
                        f"{k}_{setting[k]!r}" for k in sorted(setting or {})])
                    try:
                        expected = float(getattr(functions, method)(values, **(setting or {})))
                    except ValueError as error:
                        assert method == "partial_auto_correlation", (name, error)
                        assert "50%" in str(error)
                        assert np.isnan(row[name]), name
                        refused += 1
                        continue
                    if method == "partial_auto_correlation" and 1 <= setting["lag"] < known.size \
                            and known.std() > 0:
                        reference = pacf(known, nlags=setting["lag"], method="ld")[setting["lag"]]
                        np.testing.assert_allclose(row[name], reference, rtol=1e-9, atol=1e-12)
                    np.testing.assert_allclose(row[name], expected, rtol=1e-9, atol=1e-12,
                                               equal_nan=True, err_msg=name)
    assert refused > 100
    # the default imputation then gives a table without missing values, in fit and transform
    extractor = TSFreshFeatureExtractor(fc_params=ComprehensiveFCParameters())
    fitted = extractor.fit_transform(episodes)
    assert np.isfinite(fitted.to_numpy()).all()
    assert np.isfinite(extractor.transform(episodes.iloc[:3]).to_numpy()).all()


@pytest.mark.parametrize("method, setting, n", [
    ("partial_auto_correlation", {"lag": 9}, 12),
    ("partial_auto_correlation", {"lag": 2}, 3),
    ("perm_entropy", {"order": 4, "delay": 1, "normalize": True}, 3),
    ("svd_entropy", {"order": 3, "delay": 2, "normalize": False}, 5),
])
def test_a_setting_too_long_for_some_episodes_is_nan_on_those_alone(method, setting, n):
    rng = np.random.default_rng(len(method) + n)
    data = [pd.DataFrame({"a": rng.normal(size=m)}) for m in (n, 40, n)]
    episodes = pd.DataFrame({"episode_id": [0, 1, 2], "episode_data": data})
    with pytest.raises(ValueError):
        getattr(functions, method)(data[0]["a"].to_numpy(), **setting)
    table = TSFreshFeatureExtractor(fc_params={method: [setting]},
                                    impute_non_finite=False).fit_transform(episodes)
    column = table.iloc[:, 0].to_numpy()
    assert np.isnan(column[[0, 2]]).all()
    assert column[1] == pytest.approx(getattr(functions, method)(data[1]["a"].to_numpy(),
                                                                  **setting))

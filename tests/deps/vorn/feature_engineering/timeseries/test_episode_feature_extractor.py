"""Episode features: values against numpy, column names that read back as parameter settings,
and the episode data forms of the episode table."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from quilta_ts_libs.deps.vorn.utils.indicator_helpers import get_config_from_string
from quilta_ts_libs.deps.vorn.utils.segment_sampler import generate_episode_data

SETTINGS = {"mean": None, "std": None, "quantile": [{"q": 0.25}, {"q": 0.9}],
            "auto_correlation": [{"lag": 2}]}


def numpy_features(x):
    d = x - x.mean()
    return [x.mean(), x.std(), np.quantile(x, 0.25), np.quantile(x, 0.9),
            np.sum(d[:-2] * d[2:]) / ((len(x) - 2) * x.var())]


@pytest.fixture(scope="module")
def long_table():
    rng = np.random.default_rng(2)
    return pd.DataFrame({"id": np.repeat([7, 3], 15), "t": np.tile(np.arange(15), 2),
                         "a": rng.normal(size=30), "b": rng.gamma(2.0, size=30)})


@pytest.mark.parametrize("data_type", [0, 1])
def test_features_names_and_values(long_table, data_type):
    episodes = generate_episode_data(long_table, episode_id="id", sensor_columns=["a", "b"],
                                     time_column="t", episode_data_type=data_type)
    extractor = TSFreshFeatureExtractor(episode_id="id", fc_params=SETTINGS, time_column="t")
    assert extractor.extracted_features_columns is None
    features = extractor.fit_transform(episodes)
    names = [f"{s}__{m}" for s in "ab" for m in
             ("mean", "std", "quantile__q_0.25", "quantile__q_0.9", "auto_correlation__lag_2")]
    assert list(features.columns) == names == extractor.extracted_features_columns
    assert features.index.equals(episodes.index)
    for row, episode_id in enumerate(episodes["id"]):
        series = long_table[long_table["id"] == episode_id]
        expected = numpy_features(series["a"].to_numpy()) + numpy_features(series["b"].to_numpy())
        np.testing.assert_allclose(features.iloc[row].to_numpy(), expected, rtol=1e-10)
    assert get_config_from_string(names[2].split("__")) == {"q": 0.25}
    assert get_config_from_string(names[4].split("__")) == {"lag": 2}


def test_one_row_transform_and_clone(long_table):
    episodes = generate_episode_data(long_table, episode_id="id", sensor_columns=["a"])
    extractor = TSFreshFeatureExtractor(episode_id="id").fit(episodes)
    one = extractor.transform(episodes.iloc[[1]])
    assert one.shape == (1, len(extractor.extracted_features_columns))
    assert "a__quantile__q_0.1" in one.columns
    copy = clone(extractor)
    assert copy.get_params() == extractor.get_params()
    assert copy.extracted_features_columns is None
    with pytest.raises(ValueError, match="no feature function"):
        TSFreshFeatureExtractor(fc_params={"not_a_feature": None}).fit(
            episodes.rename(columns={"id": "episode_id"}))


def comprehensive_episodes():
    rng = np.random.default_rng(5)
    t = np.arange(40.0)
    return pd.DataFrame({
        "episode_id": ["noise", "trend"],
        "episode_data": [pd.DataFrame({"a": rng.normal(size=40)}),
                         pd.DataFrame({"a": 0.3 * t + np.sin(t) + rng.normal(0, 0.1, 40)})],
    })


def test_comprehensive_settings_extract_one_named_column_per_setting():
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
        ComprehensiveFCParameters,
    )

    settings = ComprehensiveFCParameters()
    episodes = comprehensive_episodes()
    features = TSFreshFeatureExtractor(fc_params=settings).fit_transform(episodes)
    expected = [(method, setting) for method, values in settings.items()
                for setting in (values if values is not None else [None])]
    assert features.shape == (2, len(expected))
    # every column name reads back as its calculator and its parameter setting
    for name, (method, setting) in zip(features.columns, expected):
        parts = name.split("__")
        assert parts[:2] == ["a", method]
        assert get_config_from_string(parts) == setting
    for row, data in enumerate(episodes["episode_data"]):
        x = data["a"].to_numpy()
        assert features.iloc[row]["a__mean"] == pytest.approx(x.mean(), rel=1e-12)
        assert features.iloc[row]["a__median"] == pytest.approx(np.median(x), rel=1e-12)
        assert features.iloc[row]["a__quantile__q_0.9"] == pytest.approx(np.quantile(x, 0.9),
                                                                         rel=1e-12)


def test_calculators_that_return_arrays_stay_out_of_the_settings_and_the_grids():
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
        ComprehensiveFCParameters,
    )
    from quilta_ts_libs.deps.vorn.utils.extractor_batching import generate_param_grid

    settings = ComprehensiveFCParameters()
    x = np.random.default_rng(1).normal(size=30)
    for name in ("cumsum", "fft_coefficient_real", "z_score", "differencing",
                 "band_statistics", "piecewise_aggregate_mean"):
        assert np.ndim(getattr(functions, name)(x)) == 1  # arrays indeed
        assert name not in settings
    grid = generate_param_grid(["cumsum", "mean", "z_score", "quantile"])
    assert list(grid) == ["mean", "quantile"]
    features = TSFreshFeatureExtractor(fc_params=grid).fit_transform(comprehensive_episodes())
    assert features.shape == (2, 1 + len(grid["quantile"]))
    np.testing.assert_allclose(
        features["a__mean"],
        [d["a"].mean() for d in comprehensive_episodes()["episode_data"]], rtol=1e-12)

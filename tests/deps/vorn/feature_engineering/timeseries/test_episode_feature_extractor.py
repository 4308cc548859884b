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

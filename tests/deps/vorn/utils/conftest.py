"""Fitted episode classifiers shared by the KPI report tests."""

import numpy as np
import pandas as pd
import pytest
from sklearn.feature_selection import SelectKBest
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from quilta_ts_libs.deps.vorn.utils.segment_sampler import generate_episode_data


def _simulated_sensor_table(n_episodes=48, length=12, seed=5):
    """Long table of two sensors; episodes of class 1 run hotter and noisier, with overlap."""
    rng = np.random.default_rng(seed)
    frames = []
    for e in range(n_episodes):
        label = e % 2
        frames.append(pd.DataFrame({
            "unit": e,
            "t": np.arange(length),
            "temp": rng.normal(0.8 * label, 1.0, length),
            "vib": rng.normal(0.0, 1.0 + 0.6 * label, length),
        }))
    return pd.concat(frames, ignore_index=True), np.arange(n_episodes) % 2


@pytest.fixture(scope="session")
def kpi_fit():
    """Episodes made by `generate_episode_data`, a fitted extractor over them, and a fitted
    SelectKBest + decision-tree model pipeline on the extracted features."""
    table, y = _simulated_sensor_table()
    episodes = generate_episode_data(table, episode_id="unit", sensor_columns=["temp", "vib"],
                                     time_column="t")
    extractor = TSFreshFeatureExtractor(episode_id="unit", time_column="t")
    features = extractor.fit_transform(episodes)
    model_pipeline = Pipeline([("select", SelectKBest(k=5)),
                               ("tree", DecisionTreeClassifier(max_depth=3, random_state=0))])
    model_pipeline.fit(features, y)
    return {"episodes": episodes, "y": y, "extractor": extractor, "features": features,
            "model_pipeline": model_pipeline}

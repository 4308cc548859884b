"""The principal-components and nearest-neighbour blocks score rows through `decision_function`
(as the window anomaly operators' adapters call it): the wrapped detector's values, larger for
the more anomalous row."""

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import (
    AnomalyPCA,
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA as PlainPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel as PlainNearest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter


def correlated_rows(n=120, seed=0):
    rng = np.random.default_rng(seed)
    base = rng.normal(size=(n, 1))
    return np.hstack([base, 2 * base, -base]) + rng.normal(0, 0.05, (n, 3))


@pytest.mark.parametrize("block, plain, settings", [
    (AnomalyPCA, PlainPCA, {"random_state": 42, "anomaly_score_option": "reconstruction",
                            "n_components": 0.9}),
    (ClosestPointAnomalyModel, PlainNearest, {"n_neighbors": 1, "mode": "efficient"}),
])
def test_block_decision_function_inside_an_adapter(block, plain, settings):
    train = correlated_rows()
    new = correlated_rows(20, seed=1)
    new[7] = [1.0, -2.0, 1.0]  # breaks the correlation between the columns
    expected = plain(**settings).fit(train).decision_function(new)
    assert np.allclose(block(**settings).fit(train).decision_function(new), expected)
    adapter = DetectorAdapter(base_learner=block(**settings), fit_function="fit",
                              predict_function="decision_function", score_sign=1)
    scores = adapter.fit(train).decision_function(new)
    assert np.allclose(scores, expected) and np.argmax(scores) == 7

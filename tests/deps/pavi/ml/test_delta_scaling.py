"""Delta-scaling wrapper: differences standardised on the way in, levels rebuilt on the way out."""

import numpy as np
import pytest
from sklearn.base import clone

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.functions import reducers, transformers
from quilta_ts_libs.deps.pavi.ml.delta_scaling import DeltaScalingEstimator


def _vectors(rows, start=0):
    rows = np.asarray(rows, dtype=np.float64)
    return pavi.observations(np.arange(start, start + len(rows)), rows).to_time_series()


def _matrix(series):
    return np.array([np.asarray(o.value, dtype=np.float64) for o in series])


class Oracle:
    """Wrapped estimator: records what it is given and forecasts the rows it was handed."""

    def __init__(self, rows=None, start=0):
        self.rows, self.start = rows, start
        self.fitted, self.asked = None, []

    def fit(self, ts):
        self.fitted = _matrix(ts)

    def predict(self, ts, num_predictions):
        self.asked.append((_matrix(ts), num_predictions))
        return _vectors(self.rows[:num_predictions], self.start).materialize()


def test_engine_standardises_with_the_population_deviation():
    x = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0])
    series = pavi.observations(np.arange(7), x).to_time_series()
    z = series.transform(transformers.z_score()).materialize().to_numpy()[1]
    np.testing.assert_allclose(z, (x - x.mean()) / x.std(ddof=0), rtol=1e-12)
    mts = pavi.multi_time_series({0: series})
    assert mts.reduce(reducers.standard_deviation())[0] == pytest.approx(x.std(ddof=0), rel=1e-12)
    assert mts.reduce(reducers.average())[0] == pytest.approx(x.mean(), rel=1e-12)


@pytest.fixture
def levels():
    rng = np.random.default_rng(7)
    return np.cumsum(rng.normal(loc=[0.5, -1.0, 2.0], scale=[1.0, 0.3, 4.0], size=(60, 3)), axis=0)


def test_known_continuation_round_trips(levels):
    n, h = 50, 10
    diffs = np.diff(levels, axis=0)
    m, s = diffs[: n - 1].mean(axis=0), diffs[: n - 1].std(axis=0)
    z_future = (diffs[n - 1:n - 1 + h] - m) / s
    oracle = Oracle(z_future, start=n)
    wrapper = DeltaScalingEstimator(oracle)
    assert wrapper.fit(_vectors(levels[:n])) is wrapper
    np.testing.assert_allclose(oracle.fitted, (diffs[: n - 1] - m) / s, rtol=1e-12, atol=1e-12)
    result = wrapper.predict(_vectors(levels[:n]), h)
    np.testing.assert_allclose(_matrix(result), levels[n:n + h], rtol=0, atol=1e-9)
    assert [o.time_tick for o in result] == list(range(n, n + h))


def test_predict_input_uses_the_statistics_of_fit(levels):
    n = 50
    diffs = np.diff(levels[:n], axis=0)
    m, s = diffs.mean(axis=0), diffs.std(axis=0)
    oracle = Oracle(np.zeros((3, 3)), start=100)
    wrapper = DeltaScalingEstimator(oracle).fit(_vectors(levels[:n]))
    other = 3.0 * levels[20:40] + 5.0  # another series: its own statistics differ
    wrapper.predict(_vectors(other), 3)
    seen, asked = oracle.asked[0]
    np.testing.assert_allclose(seen, (np.diff(other, axis=0) - m) / s, rtol=1e-12)
    assert asked == 3


def test_zero_forecast_grows_by_the_mean_difference_and_extra_components_are_ignored(levels):
    n = 50
    m = np.diff(levels[:n], axis=0).mean(axis=0)
    wrapper = DeltaScalingEstimator(Oracle(np.zeros((4, 5)), start=200)).fit(_vectors(levels[:n]))
    other = levels[:30] - 7.0
    result = _matrix(wrapper.predict(_vectors(other), 4))
    assert result.shape == (4, 3)
    expected = other[-1] + np.arange(1, 5)[:, None] * m  # continues from the input of predict
    np.testing.assert_allclose(result, expected, rtol=1e-12)


def test_parameters_and_first_observation_width(levels):
    wrapper = DeltaScalingEstimator(estimator=Oracle())
    assert list(wrapper.get_params()) == ["estimator"]
    assert isinstance(clone(wrapper).estimator, Oracle)
    with pytest.raises(TypeError):
        DeltaScalingEstimator()
    # Two components come from the first observation; a wider one later keeps two.
    obs = pavi.observations(np.arange(4), np.arange(8.0).reshape(4, 2)).to_time_series()
    oracle = Oracle()
    DeltaScalingEstimator(oracle).fit(obs)
    assert oracle.fitted.shape == (3, 2)

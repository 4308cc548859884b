"""Inputs of the wrong kind are refused by the estimator itself, with an error that names the
argument and says what to pass, instead of a failure deep inside (a missing attribute, an
ambiguous truth value, a text that is no integer).

Where callers could catch the class of the old failure, the new error keeps it (a ValueError
that is also a TypeError, a ValueError where a bare Exception was raised), and the table checks
that too.
"""

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.contagion import (
    ContagionInputDatatypeAdapter,
    ContagionNh,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.MMPC import MMPC
from quilta_ts_libs.deps.pavi.ml.delta_scaling import DeltaScalingEstimator
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_tuner import DensityTuner
from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import (
    QuantileCalibration2Prob,
)
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    PolyEstimator,
)

RNG = np.random.default_rng(11)
X = RNG.normal(size=(200, 3))
Y = X[:, 0].copy()
EVENTS = np.column_stack([np.sort(RNG.uniform(0, 100, size=40)), RNG.integers(0, 2, size=40)])


def _fitted_delta_scaling():
    class _Zero:
        def fit(self, ts):
            pass

        def predict(self, ts, num_predictions):
            rows = np.zeros((num_predictions, 2))
            return pavi.observations(np.arange(num_predictions), rows).to_time_series().materialize()

    levels = np.cumsum(RNG.normal(size=(20, 2)), axis=0)
    wrapper = DeltaScalingEstimator(_Zero())
    wrapper.fit(pavi.observations(np.arange(20), levels).to_time_series())
    return wrapper


# (label, the failing call, the error classes it must be, phrases its message must hold)
CASES = [
    ("MMPC.fit(X, y)", lambda: MMPC().fit(X, Y), (TypeError,),
     ["takes no target y", "cond_ind_test", "IndependenceCheck()", "ndarray"]),
    ("ContagionNh.fit(array)", lambda: ContagionNh().fit(EVENTS), (ValueError,),
     ["ts_column", "'timestamp'", "ts_column=0, value_column=1"]),
    ("ContagionNh.fit(array, y)", lambda: ContagionNh().fit(EVENTS, Y[:40]), (TypeError,),
     ["ts_column", "shape (40,)", "no target y"]),
    ("tuple with a text position",
     lambda: ContagionInputDatatypeAdapter.from_tuple((EVENTS[:, 0], EVENTS[:, 1]), 0, "value"),
     (ValueError,), ["value_column", "'value'", "elements of a tuple"]),
    ("QuantileCalibration2Prob.fit(2-D)", lambda: QuantileCalibration2Prob().fit(X),
     (ValueError,), ["s_healthy", "one-dimensional", "(200, 3)"]),
    ("QuantileCalibration2Prob.fit(3-D)",
     lambda: QuantileCalibration2Prob().fit(X.reshape(200, 3, 1)), (ValueError,),
     ["s_healthy", "(200, 3, 1)", "scores[:, 0]"]),
    ("PolyEstimator.fit(2-D X, n values)", lambda: PolyEstimator().fit(X, Y),
     (ValueError, TypeError), ["x of shape (200, 3) gives 600 points", "y holds 200 values",
                               "shape (n, 1)"]),
    ("DeltaScalingEstimator.fit(array)",
     lambda: DeltaScalingEstimator(LinearRegression()).fit(X), (TypeError,),
     ["fit takes ts", "engine series", "not ndarray", "pavi.observations"]),
    ("DeltaScalingEstimator.predict(array)", lambda: _fitted_delta_scaling().predict(X, 3),
     (TypeError,), ["predict takes ts", "not ndarray"]),
    ("DensityTuner.fit(200 rows)", lambda: DensityTuner().fit(X), (ValueError,),
     ["There are no enough samples for cv", "contamination 0.001 of 200 rows",
      "at least 2000 rows", "at least 0.01 for 200 rows"]),
    ("DensityTuner.fit(rounding)",
     lambda: DensityTuner(neighbors=[5], contaminations=[0.07]).fit(X[:20]), (ValueError,),
     ["contamination 0.07 of 20 rows", "at least 29 rows"]),
]


@pytest.mark.parametrize("label, call, classes, phrases", CASES, ids=[c[0] for c in CASES])
def test_wrong_input_is_refused_naming_the_argument(label, call, classes, phrases):
    with pytest.raises(classes[0]) as caught:
        call()
    assert all(isinstance(caught.value, cls) for cls in classes), type(caught.value).__mro__
    for phrase in phrases:
        assert phrase in str(caught.value), (phrase, str(caught.value))


# --- the inputs the errors point to work ------------------------------------------------------


def test_inputs_the_messages_suggest_are_accepted():
    # MMPC with the data alone; ContagionNh with column positions; PolyEstimator on one column
    series = np.cumsum(RNG.normal(size=(60, 3)), axis=0)
    assert MMPC().fit(series).A_pred.shape == (3, 3)
    contagion = ContagionNh(itr_max=3).fit(EVENTS, ts_column=0, value_column=1)
    assert contagion.variable_names == ["0.0", "1.0"]
    t = np.arange(4.0).reshape(-1, 1)
    np.testing.assert_allclose(PolyEstimator().fit(t, [1.0, 2.0, 5.0, 10.0]).predict([[4.0]]),
                               [17.0], rtol=1e-9)
    # PolyEstimator's own rule for a two-column x: one y value per entry
    two = np.arange(8.0).reshape(4, 2)
    fitted = PolyEstimator(degree=1).fit(two, 2.0 * two.ravel() + 1.0)
    np.testing.assert_allclose(fitted.predict(two), 2.0 * two.ravel() + 1.0, rtol=1e-9)


def test_density_tuner_with_enough_rows_chooses():
    tuner = DensityTuner(neighbors=[3, 5], contaminations=[0.1]).fit(X[:40])
    assert tuner.best_estimator_.get_params()["contamination"] == 0.1


def test_quantile_calibration_as_the_last_step_of_a_pipeline():
    # the scoring step hands 1-D scores on, and Pipeline.fit passes y=None along
    scores = FunctionTransformer(lambda rows: np.abs(rows).sum(axis=1))
    pipeline = Pipeline([("score", scores), ("calibrate", QuantileCalibration2Prob())])
    out = pipeline.fit(X).transform(X[:10])
    direct = QuantileCalibration2Prob().fit(np.abs(X).sum(axis=1)).transform(
        np.abs(X[:10]).sum(axis=1))
    np.testing.assert_array_equal(out, direct)
    # a single column of scores is that column (its quantiles are taken over the rows)
    column = QuantileCalibration2Prob().fit(np.abs(X).sum(axis=1, keepdims=True))
    assert column.quantile_list_ == QuantileCalibration2Prob().fit(
        np.abs(X).sum(axis=1)).quantile_list_

"""Forecasters on bad input: the error comes at the first call that can see the fault, with
scikit-learn's NotFittedError before fit, a coded message where the catalogue has one and a
ValueError naming the parameter otherwise."""

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge

from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.utils._fitted import is_fitted
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor,
)
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    UnrolledBlender,
    VORNTimeSeriesEstimator,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten

SERIES = (3 + np.sin(np.arange(120) / 3) + 0.01 * np.arange(120)).reshape(-1, 1)


def linear(**kwargs):
    return VORNTimeSeriesEstimator(
        [("window", Flatten([0], [0], lookback_win=4)), ("lr", LinearRegression())],
        [0], [0], lookback_win=4, **kwargs,
    )


def blender(**kwargs):
    """An UnrolledBlender whose search state is already filled in, so fit only bags it."""
    model = UnrolledBlender([0], [0], 4, 1, execution_platform="single_node_random_search",
                            n_leaders_for_ensemble=2, n_estimators_for_pred_interval=4, **kwargs)
    search = model.steps[-1][1].leader_search
    search.explored_estimator = [LinearRegression(), Ridge(alpha=1.0)]
    search.explored_score = [-1.0, -2.0]
    return model


def cdp(**kwargs):
    return CurveDeviationPredictor(**{"lookback_win": 4, **kwargs})


def code(message_id):
    return Messages.get_message(message_id=message_id).split(":")[0]


CASES = [
    # predict before fit
    ("cdp predict", cdp, lambda m: m.predict(), NotFittedError, "not fitted"),
    ("cdp interval", cdp, lambda m: m.predict_interval(), NotFittedError, "not fitted"),
    ("cdp sliding", cdp, lambda m: m.predict_sliding_window(SERIES), NotFittedError, "not fitted"),
    ("linear predict", linear, lambda m: m.predict(SERIES), NotFittedError, "not fitted"),
    ("blender predict", blender, lambda m: m.predict(SERIES), NotFittedError, "not fitted"),
    ("blender intervals", blender, lambda m: m.predict_proba(SERIES), NotFittedError,
     "not fitted"),
    # empty training input
    ("cdp empty fit", cdp, lambda m: m.fit(np.empty((0, 1))), ValueError, "at least one row"),
    ("linear empty fit", linear, lambda m: m.fit(np.empty((0, 1))), Exception,
     code("QUILTATSLIBS0029E")),
    # negative horizons and step counts
    ("cdp horizon", lambda: cdp().fit(SERIES), lambda m: m.predict(prediction_win=-3),
     ValueError, "prediction_win"),
    ("cdp interval horizon", lambda: cdp().fit(SERIES),
     lambda m: m.predict_interval(prediction_win=-1), ValueError, "prediction_win"),
    ("cdp horizon parameter", lambda: cdp(prediction_win=-2), lambda m: m.fit(SERIES),
     ValueError, "prediction_win"),
    ("linear steps at fit", lambda: linear(multistep_prediction_win=-2),
     lambda m: m.fit(SERIES), ValueError, "multistep_prediction_win"),
    ("linear steps at predict", lambda: linear().fit(SERIES),
     lambda m: m.set_params(multistep_prediction_win=0).predict(SERIES), ValueError,
     "multistep_prediction_win"),
    ("cdp one-dimensional future", lambda: cdp(feature_columns=[0, 1]).fit(np.hstack([SERIES,
                                                                                     SERIES])),
     lambda m: m.predict(supporting_features=np.ones(12)), ValueError, "supporting_features"),
    # lookback of the trend-to-residual forecaster
    ("cdp negative lookback", lambda: cdp(lookback_win=-4), lambda m: m.fit(SERIES), ValueError,
     "lookback_win"),
    ("cdp lookback text", lambda: cdp(lookback_win="Auto"), lambda m: m.fit(SERIES), ValueError,
     code("QUILTATSLIBS0086E")),
    ("cdp lookback fraction", lambda: cdp(lookback_win=2.5), lambda m: m.fit(SERIES), ValueError,
     code("QUILTATSLIBS0086E")),
    # a misspelt strategy is refused by fit, before the search runs
    ("blender strategy", lambda: blender(multistep_prediction_strategy="recusive",
                                         multistep_prediction_win=3),
     lambda m: m.fit(SERIES), ValueError, "multistep_prediction_strategy"),
    # recursive intervals forecast from one window: the input must be exactly that window
    ("blender recursive intervals",
     lambda: blender(multistep_prediction_strategy="recursive",
                     multistep_prediction_win=12).fit(SERIES),
     lambda m: m.predict_proba(SERIES), Exception, code("QUILTATSLIBS0048E")),
]


@pytest.mark.parametrize("make, call, error, match", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_bad_input_is_refused_clearly(make, call, error, match):
    model = make()
    with pytest.raises(error, match=match):
        call(model)
    # A refused call leaves no working state behind, and a refused fit fits nothing.
    assert not hasattr(model, "recursive_cnt")
    if isinstance(model, UnrolledBlender) and not hasattr(model, "estimator"):
        assert not is_fitted(model.steps[-1][1])


def test_trend_to_residual_forecaster_takes_series_and_a_lookback_of_zero():
    column = cdp().fit(SERIES).predict()
    np.testing.assert_array_equal(cdp().fit(pd.Series(SERIES[:, 0])).predict(), column)
    np.testing.assert_array_equal(cdp().fit(SERIES[:, 0]).predict(SERIES[-3:, 0]),
                                  cdp().fit(SERIES).predict(SERIES[-3:]))
    # An explicit lookback of 0 fits on the latest residual alone, as a lookback of 1 does.
    np.testing.assert_array_equal(cdp(lookback_win=0).fit(SERIES).predict(),
                                  cdp(lookback_win=1).fit(SERIES).predict())
    assert cdp().fit(SERIES).predict(prediction_win=0).shape == (0,)

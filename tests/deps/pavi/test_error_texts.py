"""The engine facade's own refusals keep their documented texts word for word; any detail the
library adds follows the text, so callers matching on it keep working."""

import numpy as np
import pandas as pd
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as _native
from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.deps.pavi._engine.keyed import collection
from quilta_ts_libs.deps.pavi.data_structures import Observation
from quilta_ts_libs.deps.pavi.data_structures.forecasting.OnlinePredictor import OnlinePredictor
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle
from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage
from quilta_ts_libs.deps.pavi.functions import transformers

UPDATE_KINDS = "you must provide either 2 lists or an int and float"


def _model():
    return forecasters.auto(5)


def _bundle():
    j = _native.fromSeries({"k": collection(np.arange(4), np.array([1.0, 2.0, 3.0, 4.0]))})
    return FrozenTrackBundle(pavi._get_context(), j)


CASES = [
    # OnlinePredictor: construction and the two update modes.
    ("predictor without algorithm", lambda: OnlinePredictor(pavi._get_context(), None), TSErrorWithMessage,
     "algorithm must be set if a OnlinePredictor is not given"),
    ("predictor with model and algorithm", lambda: OnlinePredictor(pavi._get_context(), "algo", j_fm="model"),
     TSErrorWithMessage,
     "If a java Forecasting model is already given, both algorithm and interpolator should be set to None"),
    ("float time", lambda: _model().update_model(5.0, 1.5), TypeError, UPDATE_KINDS),
    ("numpy float time", lambda: _model().update_model(np.float64(5.0), 1.0), TypeError, UPDATE_KINDS),
    ("list of times, one value", lambda: _model().update_model([1, 2], 2.0), TypeError, UPDATE_KINDS),
    ("one time, list of values", lambda: _model().update_model(5, [1.0]), TypeError, UPDATE_KINDS),
    ("text value", lambda: _model().update_model(5, "1"), TypeError, UPDATE_KINDS),
    ("array of texts", lambda: _model().update_model(np.arange(2), np.array(["1", "2"])), TypeError, UPDATE_KINDS),
    ("array of objects", lambda: _model().update_model(np.arange(2), np.array([1.0, "x"], dtype=object)),
     TypeError, UPDATE_KINDS),
    # Holt-Winters factory.
    ("hws without season settings", lambda: forecasters.hws(), ValueError,
     "must have samples_per_seasons/initial_training_seasons or is_season_length/number_of_samples set"),
    ("hws with an unknown metric",
     lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=2, training_error_metric="bad"),
     TSErrorWithMessage, "training error metric must be one of mae, mape, mapes, mase, mse, nrmse, rmse, or smape"),
    # Observations, multi-series and keyed-series operations.
    ("observation the engine refuses", lambda: Observation(pavi._get_context(), "not a tick", 1.0), TypeError,
     "Not supportted type for `value`"),
    ("frame with three positional arguments",
     lambda: pavi.multi_time_series(pd.DataFrame({"k": ["a"], "v": [1.0]}), "k", "v"), ValueError,
     "Argument errors: invalid arguments"),
    ("tuple as multi-series data", lambda: pavi.multi_time_series(((1, 2),)), ValueError,
     "Argument error: invalid arguments"),
    ("transform without arguments", lambda: _bundle().transform(), ValueError, "must provide at least one argument"),
    ("marker given both ways", lambda: _bundle().segment_by_marker(lambda v: True, marker=None), ValueError,
     "Can only specify args or kwargs"),
    ("marker keywords incomplete", lambda: _bundle().segment_by_marker(start_marker=lambda v: True), ValueError,
     "kwargs must contain at the very least a 'start_marker' and 'end_marker' OR a 'marker' "),
    # Transformer catalogue.
    ("z-score with mean only", lambda: transformers.z_score(3.5), TSErrorWithMessage,
     "mean and sd must either both be none or both be specified"),
    ("min-max with max only", lambda: transformers.min_max_scaler(None, 3), TSErrorWithMessage,
     "min_value and max_value must either both be none or both be specified"),
]


@pytest.mark.parametrize("call, error, text", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_refusals_begin_with_their_documented_text(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(text), str(raised.value)


def test_update_model_refusal_leaves_the_model_untouched_and_names_what_it_got():
    model = _model()
    with pytest.raises(TypeError) as raised:
        model.update_model(5.0, 1.5)
    message = str(raised.value)
    assert message.startswith(UPDATE_KINDS + "; ") and "got float and float" in message
    assert model.last_time_updated == -1

"""The encoder-decoders of the reconstruction pipelines and the forecasting regressors.

The networks are trained in a child interpreter (``_networks_child.py``), so that loading
TensorFlow stays out of this process; the tests check what the child reports. The builder's
refusals need no network and are checked here.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

from quilta_ts_libs.deps.vorn.time_series.utils.echodetector_pipeline_collection import (
    get_echodetector_anomaly_estimator,
)

import optional_stacks

pytestmark = pytest.mark.slow

CHILD = pathlib.Path(__file__).with_name("_networks_child.py")
needs_dl = optional_stacks.needs("dl", "scikeras", "tensorflow")
HAVE_DL = not needs_dl.args[0]


REFUSALS = [
    ({"feature_columns": [0], "anomaly_estimator": "IsolationForest"},
     "unknown reconstruction model 'IsolationForest'"),
    ({"feature_columns": [0], "anomaly_estimator": "dnn_autoencoder"}, "unknown"),
    ({"feature_columns": None}, "feature_columns must list"),
]


@pytest.fixture(scope="module")
def refusals_load_tensorflow():
    """Other test modules of the session may load TensorFlow: a fresh interpreter tells whether
    the builder's refusals load it. One interpreter makes every refusal in turn and looks at
    its modules after each, so that the first refusal to load TensorFlow is the one blamed."""
    probe = (
        "import json, sys\n"
        "from quilta_ts_libs.deps.vorn.time_series.utils.echodetector_pipeline_collection "
        "import get_echodetector_anomaly_estimator as build\n"
        "loaded = []\n"
        "for kwargs in %r:\n"
        "    try:\n        build(**kwargs)\n    except ValueError:\n        pass\n"
        "    loaded.append(any(n.split('.')[0] in ('tensorflow', 'keras') for n in sys.modules))\n"
        "print(json.dumps(loaded))\n"
        % ([kwargs for kwargs, _ in REFUSALS],)
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case", range(len(REFUSALS)), ids=[m for _, m in REFUSALS])
def test_builder_refusals(refusals_load_tensorflow, case):
    kwargs, message = REFUSALS[case]
    with pytest.raises(ValueError, match=message):
        get_echodetector_anomaly_estimator(**kwargs)
    assert refusals_load_tensorflow[case] is False


@pytest.fixture(scope="module")
def reports():
    env = dict(os.environ)
    src = pathlib.Path(__file__).resolve().parents[4] / "src"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, str(CHILD)], capture_output=True, text=True, env=env,
                          timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@needs_dl
@pytest.mark.parametrize(
    "name, model, input_dimension",
    [
        ("DNN_AutoEncoder", "DNNAutoEncoder", [16]),
        ("Seq2seq_AutoEncoder", "Seq2SeqAutoEncoder", [8, 2]),
        ("CNN_AutoEncoder", "CNNAutoEncoder", [8, 2]),
        ("DNN_VariationalAutoEncoder", "DNNVariationalAutoEncoder", [16]),
    ],
)
def test_encoder_decoders_reconstruct_shifted_windows_worse(reports, name, model,
                                                            input_dimension):
    got = reports["echo"][name]
    assert got["steps"] >= 2 and got["str"].startswith(model + "(")
    assert got["is_dl"] is True and got["input"] == input_dimension
    assert got["val_loss"] is True  # the validation windows reached Keras
    assert got["ratio"] > 2.5  # windows over the level shift score well above the others
    assert got["pickled_same"] is True


@needs_dl
@pytest.mark.parametrize("name",
                         ["DNN_AutoEncoder", "CNN_AutoEncoder", "DNN_VariationalAutoEncoder"])
def test_encoder_decoders_learn_a_series_with_a_large_level(reports, name):
    """Level 50, amplitude 10, noise sd 0.5: the windows are standardised before the network,
    so training reconstructs to about the noise (unscaled, the error stays near the
    amplitude), and every window holding a spike of 10 scores above the clean windows' 95th
    percentile."""
    got = reports["echo_large_level"][name]
    assert got["spiked_windows"] == 12
    assert got["train_median"] < 1.0  # the noise alone gives a mean absolute error of 0.4
    assert got["spike_min"] > got["clean_p95"]


@needs_dl
@pytest.mark.parametrize(
    "name, input_dimension",
    [("DNNRegressor", [20]), ("DeepDNNRegressor", [20])]
    + [(n, [10, 2]) for n in ("SimpleLSTMRegressor", "DeepLSTMRegressor", "SimpleCNNRegressor",
                               "DeepCNNRegressor", "WaveNetRegressor", "SeriesNetRegressor")],
)
def test_regressors_forecast_through_forecaster(reports, name, input_dimension):
    got = reports["forecast"][name]
    assert got["input"] == input_dimension and got["forecast_shape"] == [1, 1]
    assert got["rmse_over_std"] < 0.3  # in-sample one-step error well below the series' spread
    assert got["pickled_same"] is True and got["str"].startswith(name + "(")


@needs_dl
def test_covariate_predictor_takes_the_deep_regressor(reports):
    got = reports["covariate"]
    assert got["regressors"] == ["DNNRegressor"]
    assert got["ratio"] > 10  # a broken relation between the columns scores far higher

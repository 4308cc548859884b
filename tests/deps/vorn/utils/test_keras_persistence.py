"""Real Keras networks and scikeras wrappers: deep copies and search-pipeline archives.

One child interpreter trains the tiny networks and reports what it saw as JSON; the tests
below check one finding each. Skipped where the `dl` extra is not installed.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import optional_stacks

# Looked up, not imported: scikeras would load Keras and TensorFlow into the test process, which
# only the child interpreter uses.
pytestmark = [
    pytest.mark.slow,
    optional_stacks.needs("dl", "scikeras", "h5py"),
]

CHILD = textwrap.dedent(
    r'''
    import json, os, pickle, tempfile, warnings, zipfile
    warnings.simplefilter("ignore")
    import numpy as np
    import keras
    from scikeras.wrappers import KerasClassifier, KerasRegressor
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import StandardScaler
    from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
    from quilta_ts_libs.deps.vorn.utils.deep_clone import deeper_copy
    from quilta_ts_libs.deps.vorn.utils.pipeline_vault import load_pipeline, save_pipeline

    keras.utils.set_random_seed(0)
    rng = np.random.default_rng(0)
    X = rng.normal(size=(24, 3)).astype("float32")
    y_reg = X @ np.array([1.0, -2.0, 0.5], dtype="float32")
    y_cls = (y_reg > 0).astype(int)
    out = {}

    def network(units_out, activation=None, loss="mse"):
        net = keras.Sequential([keras.Input((3,)), keras.layers.Dense(4),
                                keras.layers.Dense(units_out, activation=activation)])
        net.compile(keras.optimizers.Adam(learning_rate=0.01), loss)
        return net

    def local_builders():
        # local functions: a wrapper holding one cannot be pickled
        def classifier():
            return network(1, "sigmoid", "binary_crossentropy")
        return classifier

    quiet = dict(epochs=1, verbose=0, batch_size=24)
    classifier = KerasClassifier(model=local_builders(), **quiet).fit(X, y_cls)
    regressor = KerasRegressor(model=lambda: network(1), **quiet).fit(X, y_reg)
    bare = network(1)
    bare.fit(X, y_reg, epochs=1, verbose=0)

    # deep copies
    copied = deeper_copy(("clf", classifier))
    out["copy_default_class"] = type(copied[1]).__name__
    out["copy_regression_class"] = type(deeper_copy(classifier, "regression")).__name__
    copied_net = deeper_copy(bare)
    out["copy_net_distinct"] = copied_net is not bare
    out["copy_net_same_output"] = bool(np.allclose(copied_net.predict(X, verbose=0),
                                                   bare.predict(X, verbose=0)))
    out["copy_net_fresh_optimizer"] = copied_net.optimizer is not bare.optimizer
    copied_net.fit(X, y_reg, epochs=1, verbose=0)  # current Keras refuses a shared optimizer
    out["copy_net_refits"] = True
    wrapped = deeper_copy(regressor)
    wrapped.fit(X, y_reg)
    out["copy_wrapper_refits"] = type(wrapped).__name__

    # archives: a wrapper whose build function is local forces mode "path"
    scaler = StandardScaler().fit(X)
    best = Pipeline([("scale", scaler), ("clf", classifier)])
    raw = Pipeline([("scale", scaler), ("net", bare)])
    search = ModelSearch()
    search.best_estimator = best
    search.best_estimators = [best, raw]
    expected = {"best": best.predict(X).tolist(),
                "raw": bare.predict(scaler.transform(X), verbose=0).ravel().tolist()}
    workdir = tempfile.mkdtemp()
    path = os.path.join(workdir, "search.zip")
    save_pipeline(search, path)
    with zipfile.ZipFile(path) as archive:
        out["members"] = archive.namelist()
        out["metadata"] = pickle.loads(archive.read("metadata.pkl"))
    restored = load_pipeline(path)
    out["restored_best_class"] = type(restored.best_estimator.steps[1][1]).__name__
    out["restored_best_predict"] = restored.best_estimator.predict(X).tolist() == expected["best"]
    out["restored_list_predict"] = restored.best_estimators[0].predict(X).tolist() == expected["best"]
    raw_back = restored.best_estimators[1]
    out["restored_raw_net"] = raw_back.steps[1][1].__class__.__name__
    out["restored_raw_predict"] = bool(np.allclose(
        raw_back.steps[1][1].predict(raw_back.steps[0][1].transform(X), verbose=0).ravel(),
        expected["raw"], rtol=1e-5, atol=1e-6))

    # a plain search round-trips whole
    plain = ModelSearch()
    plain.best_estimator = Pipeline([("scale", scaler)])
    save_pipeline(plain, path)
    with zipfile.ZipFile(path) as archive:
        out["plain_members"] = archive.namelist()
    out["plain_restored"] = type(load_pipeline(path).best_estimator).__name__
    print("RESULT " + json.dumps(out))
    '''
)


@pytest.fixture(scope="module")
def findings():
    env = dict(os.environ, TF_CPP_MIN_LOG_LEVEL="3", CUDA_VISIBLE_DEVICES="")
    src = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "src")
    env["PYTHONPATH"] = os.pathsep.join([os.path.abspath(src), env.get("PYTHONPATH", "")])
    done = subprocess.run(
        [sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=900
    )
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert done.returncode == 0 and lines, done.stderr[-3000:]
    return json.loads(lines[-1][len("RESULT "):])


def test_deep_copies_of_networks_and_wrappers(findings):
    assert findings["copy_default_class"] == "KerasClassifier"
    assert findings["copy_regression_class"] == "KerasRegressor"
    assert findings["copy_net_distinct"] and findings["copy_net_same_output"]
    assert findings["copy_net_fresh_optimizer"] and findings["copy_net_refits"]
    assert findings["copy_wrapper_refits"] == "KerasRegressor"


def test_unpicklable_wrapper_search_falls_back_to_model_files(findings):
    assert findings["members"] == [
        "sklearn_pipeline_best_est.pkl", "keras_model_pbest_ests1.h5",
        "sklearn_pipeline_0.pkl", "keras_model_p0s1.h5",
        "sklearn_pipeline_1.pkl", "keras_model_p1s1.h5",
        "metadata.pkl", "model_search.pkl",
    ]
    metadata = findings["metadata"]
    assert metadata["mode"] == "path"
    assert metadata["best_estimators"][1] == {
        "pipeline_save_path": "sklearn_pipeline_1.pkl", "model_pathlist": [0, "keras_model_p1s1.h5"]
    }


def test_restored_pipelines_predict_as_before(findings):
    # the wrapper comes back as a wrapper, so the classifier still predicts labels
    assert findings["restored_best_class"] == "KerasClassifier"
    assert findings["restored_best_predict"] and findings["restored_list_predict"]
    assert findings["restored_raw_net"] == "Sequential" and findings["restored_raw_predict"]


def test_plain_search_round_trips_whole(findings):
    assert findings["plain_members"] == ["metadata.pkl", "model_search.pkl"]
    assert findings["plain_restored"] == "Pipeline"

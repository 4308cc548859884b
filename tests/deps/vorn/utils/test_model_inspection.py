"""Estimator inspection: the deep-learning and estimator checks with and without scikeras, the
meta attributes of fitted models, and the build-function wrapper."""

import os
import subprocess
import sys
import types

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

from quilta_ts_libs.deps.vorn.utils.model_inspection import (
    BuildFnWrapper,
    check_model_type_is_dl,
    check_object_is_estimator,
    get_estimator_meta_attributes,
)


@pytest.fixture
def keras_wrappers(monkeypatch):
    """Stand-in wrapper classes registered as the loaded ``scikeras.wrappers``."""
    module = types.ModuleType("scikeras.wrappers")
    module.KerasRegressor = type("KerasRegressor", (), {})
    module.KerasClassifier = type("KerasClassifier", (), {})
    monkeypatch.setitem(sys.modules, "scikeras.wrappers", module)
    return module


def test_checks_with_the_wrappers_loaded(keras_wrappers):
    sub = type("Net", (keras_wrappers.KerasRegressor,), {})
    for model, dl, est in [
        (keras_wrappers.KerasClassifier(), True, True),
        (sub(), True, True),
        (LinearRegression(), False, True),
        (None, False, False),
        (3, False, False),
        (LinearRegression, False, False),
    ]:
        assert check_model_type_is_dl(model) is dl
        assert check_object_is_estimator(model=model) is est


def test_checks_without_scikeras_in_a_fresh_interpreter():
    # scikeras made unimportable: a scikit-learn estimator is still an estimator.
    probe = (
        "import sys\nsys.modules['scikeras'] = None\nsys.modules['scikeras.wrappers'] = None\n"
        "from sklearn.linear_model import LinearRegression\n"
        "from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl as dl, "
        "check_object_is_estimator as est\n"
        "print(dl(LinearRegression()), est(LinearRegression()), est(None))\n"
    )
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "True", "False"]


class _Raising:
    coef_ = np.array([1.0, 2.0])

    @property
    def intercept_(self):
        raise RuntimeError("not fitted")

    alpha_ = np.float64(0.5)


def test_meta_attributes_in_table_order_as_plain_values():
    X = np.random.default_rng(0).normal(size=(6, 2))
    y = X @ np.array([1.0, -2.0]) + 3.0
    meta = get_estimator_meta_attributes(LinearRegression().fit(X, y))
    assert list(meta) == ["coef_", "intercept_"]
    np.testing.assert_allclose(meta["coef_"], [1.0, -2.0], atol=1e-9)
    assert isinstance(meta["coef_"], list) and isinstance(meta["intercept_"], float)
    two_d = get_estimator_meta_attributes(LinearRegression().fit(X, np.column_stack([y, y])))
    assert isinstance(two_d["coef_"][0], list)
    # A failing property is left out; a numpy scalar stays as read.
    meta = get_estimator_meta_attributes(est=_Raising())
    assert list(meta) == ["coef_", "alpha_"] and type(meta["alpha_"]) is np.float64
    tree = get_estimator_meta_attributes(DecisionTreeRegressor().fit(X, y))
    assert list(tree) == ["tree_", "feature_importances_", "n_outputs_"]  # n_features_in_ is not n_features_
    assert get_estimator_meta_attributes(None) is None


def test_build_fn_wrapper_calls_its_function():
    def f(a, b=0):
        return a + 10 * b

    w = BuildFnWrapper(f)
    assert w(1, b=2) == 21 and w.__call__ is f
    with pytest.raises(TypeError):
        w()
    with pytest.raises(AttributeError):
        w.__call__ = print
    assert BuildFnWrapper(func=3).func == 3

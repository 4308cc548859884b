"""Parameter grids: named grids as private copies, entry access, text forms, real grid keys."""

import importlib
import sys
import types

import pytest
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.experimental import enable_iterative_imputer  # noqa: F401  (lists IterativeImputer)
from sklearn.utils import all_estimators
from xgboost import XGBClassifier, XGBRegressor

from quilta_ts_libs.deps.vorn.pipeline.option_space import GRID_TYPES, OptionSpace
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    DifferenceUnrolledBlender,
    LocalizedUnrolledBlender,
    UnrolledBlender,
)

NAMED = GRID_TYPES[1:]
TABLE_MODULES = {
    "imbalanced_classification_fine_grid": "imbalanced_fine_grid",
}
# Interpolation imputers of the library that are built apart from the search: their keys are
# checked for form only.
PENDING_STEPS = {"interpolateimputer", "polynomialimputer", "splineimputer"}


def table(gridtype):
    module = TABLE_MODULES.get(gridtype, gridtype)
    package = "quilta_ts_libs.deps.vorn.pipeline.hyper_params."
    return importlib.import_module(package + module).PARAM_GRID


def test_grid_types():
    assert GRID_TYPES == (
        "empty", "classification_fine_grid", "regression_fine_grid", "anomaly_detection_fine_grid",
        "survival_analysis_fine_grid", "imbalanced_classification_fine_grid", "imputation_iid_grid",
        "imputation_time_series_grid", "sequence_forecast_fine_grid",
    )


@pytest.mark.parametrize("gridtype", NAMED)
def test_named_grid_is_a_private_deep_copy(gridtype):
    first, second = OptionSpace(gridtype), OptionSpace(gridtype=gridtype)
    source = table(gridtype)
    assert first.get_param_grid() == source and first.get_param_grid() is not source
    key = next(iter(source))
    assert first.get_param(key) is not source[key]
    before = list(source[key])
    first.get_param(key).append("changed")
    first.set_param("new__key", [1])
    assert source[key] == before and "new__key" not in source
    assert second.get_param(key) == before and "new__key" not in second.get_param_grid()


def _step_classes():
    classes = {name.lower(): cls for name, cls in all_estimators()}
    for cls in (XGBRegressor, XGBClassifier, LGBMRegressor, LGBMClassifier,
                UnrolledBlender, DifferenceUnrolledBlender, LocalizedUnrolledBlender):
        classes[cls.__name__.lower()] = cls
    return classes


def _new(cls):
    try:
        return cls()
    except TypeError:  # the forecasters need their window settings
        return cls(feature_columns=[0], target_columns=[0], lookback_win=5, pred_win=1)


@pytest.mark.parametrize("gridtype", NAMED)
def test_grid_keys_name_real_step_parameters(gridtype):
    classes = _step_classes()
    for key, values in table(gridtype).items():
        step, sep, parameter = key.partition("__")
        assert sep and step == step.lower() and parameter and isinstance(values, list) and values
        if step in PENDING_STEPS:
            continue
        assert step in classes, key
        for value in values:
            estimator = _new(classes[step])
            estimator.set_params(**{parameter: value})
            assert estimator.get_params()[parameter] == value, key
            if hasattr(estimator, "_parameter_constraints"):
                estimator._validate_params()


@pytest.mark.parametrize("gridtype", ["Empty", "REGRESSION_FINE_GRID", None, 3, "no_such_grid"])
def test_unknown_grid_type_raises(gridtype):
    with pytest.raises(ValueError, match="Wrong gridtype provided") as raised:
        OptionSpace(gridtype)
    assert all('"%s"' % name in str(raised.value) for name in GRID_TYPES)


def test_empty_grid_access_and_text_forms():
    space = OptionSpace()
    assert space.get_param_grid() == {} and OptionSpace("empty").get_param_grid() == {}
    assert str(space) == repr(space) == "OptionSpace(Parameters={})"
    missing_a, missing_b = space.get_param("a"), space.get_param("a")
    assert missing_a == {} and missing_b == {} and missing_a is not missing_b
    assert space.get_param_grid() == {}

    values = [1, 2]
    space.set_param("ridge__alpha", values)
    assert space.get_param("ridge__alpha") is values
    space.set_param("ridge__alpha", [3])
    assert space.get_param("ridge__alpha") == [3]
    space.get_param_grid()["svr__C"] = [1.0]
    assert space.get_param("svr__C") == [1.0]
    text = "OptionSpace(Parameters={'ridge__alpha': [3], 'svr__C': [1.0]})"
    assert str(space) == repr(space) == text
    with pytest.raises(TypeError):
        space.set_param(["unhashable"], 1)

    class Sub(OptionSpace):
        pass

    assert str(Sub()) == "Sub(Parameters={})"


def test_set_param_grid():
    space = OptionSpace("regression_fine_grid")
    given_list = [1, 2]
    given = {"a__x": given_list}
    space.set_param_grid(given)
    assert space.get_param_grid() == {"a__x": [1, 2]} and space.get_param_grid() is not given
    given["b__y"] = [0]
    given_list.append(3)
    assert space.get_param_grid() == {"a__x": [1, 2, 3]}
    space.set_param_grid([("c__z", [5]), ("d__w", [6])])
    assert list(space.get_param_grid()) == ["c__z", "d__w"]
    space.set_param_grid({})
    assert space.get_param_grid() == {}
    with pytest.raises((TypeError, ValueError)):
        space.set_param_grid([("e__v", [1]), "bad"])
    assert space.get_param_grid() == {"e__v": [1]}


def test_table_module_without_grid_raises_import_error(monkeypatch):
    name = "quilta_ts_libs.deps.vorn.pipeline.hyper_params.survival_analysis_fine_grid"
    monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    with pytest.raises(ImportError, match="PARAM_GRID"):
        OptionSpace("survival_analysis_fine_grid")

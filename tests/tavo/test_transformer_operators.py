"""Operators of the local scalers and of the catalogue imputers: schemas, configuration and
results equal to the wrapped classes used directly."""

import importlib
import json
import logging
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge

import quilta_ts_libs.transforms.imputers as catalogue
from quilta_ts_libs._platform.tavo.operators import HyperparameterError, make_operator
from quilta_ts_libs.sklearn import small_data_local_scaler_transformers as scalers
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.vorn.imputers.round_robin_filler import RoundRobinFiller
from sklearn.impute import IterativeImputer  # noqa: E402 - enabled by the catalogue import

HEAD = ("This first object lists all constructor arguments with their types, but omits "
        "constraints for conditional hyperparameters.")
A1 = {"type": "array", "items": {"tavoType": "Any"}}
A2 = {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}
FIVE = ["append_tranform", "ts_icol_loc", "ts_ocol_loc", "missing_val_identifier",
        "default_value"]
SCALERS = "quilta_ts_libs.sklearn.small_data_local_scaler_transformers"
IMPUTERS = "quilta_ts_libs.transforms.imputers"

# module: operator, wrapped class, implementation class (None: the wrapped class), properties,
# required, relevant, tags, output schema after its description
MODULES = {
    "window_local_scaler_mts": (
        "WindowLocalScalerMTS", scalers.WindowLocalScalerMTS, "_WindowLocalScalerMTSImpl",
        ["lookback_window", "prediction_horizon"], ["prediction_horizon"], ["lookback_window"],
        ["transformer"], {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}),
    "window_local_scaler_uts": (
        "WindowLocalScalerUTS", scalers.WindowLocalScalerUTS, "_WindowLocalScalerUTSImpl",
        ["lookback_window", "prediction_horizon"], ["prediction_horizon"], ["lookback_window"],
        ["transformer"], {"tavoType": "Any"}),
    "local_scaler": (
        "LocalScaler", scalers.LocalScaler, "_LocalScalerImpl", ["add_noise", "noise_var"],
        "all", [], ["transformer"],
        {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}}),
    "fill": ("fill", catalogue.fill, None, FIVE + ["imputer_fill_type", "imputer_fill_value"],
             "all", [], ["transformer", "imputer"], {"anyOf": [A1, A2]}),
    "next": ("next", catalogue.next, None, FIVE, "all", [], ["transformer", "imputer"],
             {"anyOf": [A1, A2]}),
    "previous": ("previous", catalogue.previous, None, FIVE, "all", [],
                 ["transformer", "imputer"], {"anyOf": [A1, A2]}),
    "cubic": ("cubic", catalogue.cubic, None, ["ts_icol_loc", "missing_val_identifier",
                                               "enable_fillna"],
              "all", [], ["transformer", "imputer"], {"anyOf": [A1, A2]}),
    "unrolled_stepwise": (
        "unrolled_stepwise", catalogue.unrolled_stepwise, None,
        ["ts_icol_loc", "missing_val_identifier", "enable_fillna", "order", "base_imputer",
         "model_imputer"], "all", [], ["transformer", "imputer"], {"anyOf": [A1, A2]}),
}


def load(name):
    return importlib.import_module(f"quilta_ts_libs.tavo.{name}")


def dumped(value):
    return json.dumps(value, default=repr)


def properties(name):
    return load(name)._hyperparams_schema["allOf"][0]["properties"]


@pytest.mark.parametrize("name", list(MODULES))
def test_schema_layout(name):
    op_name, wrapped, impl, props, required, relevant, tags, output = MODULES[name]
    module = load(name)
    assert module.model_to_be_wrapped is wrapped
    op = getattr(module, op_name)
    assert op.impl_class is (getattr(module, impl) if impl else wrapped)
    combined = module._combined_schemas
    assert list(combined) == ["$schema", "description", "documentation_url", "import_from",
                              "type", "tags", "properties"]
    assert combined["$schema"].endswith("/draft-04/schema#")
    assert combined["description"] == ("Operator from `quilta_ts_libs`_.\n\n.. _`quilta_ts_libs`: "
                                       "https://pypi.org/project/quilta-ts-libs")
    assert combined["documentation_url"].endswith(
        f"/en/latest/modules/tavo_quilta.quilta_ts_libs.{name}.html")
    assert combined["import_from"] == (SCALERS if impl else IMPUTERS)
    assert dumped(combined["tags"]) == dumped({"pre": [], "op": tags, "post": []})
    for key in ["hyperparams", "input_fit", "input_transform", "output_transform"]:
        assert combined["properties"][key] is getattr(module, f"_{key}_schema")
    assert list(combined["properties"]) == ["hyperparams", "input_fit", "input_transform",
                                            "output_transform"]
    (head,) = module._hyperparams_schema["allOf"]
    assert list(head) == ["description", "type", "additionalProperties", "required",
                          "relevantToOptimizer", "properties"]
    assert (head["description"], head["type"], head["additionalProperties"]) == (
        HEAD, "object", False)
    assert head["required"] == (props if required == "all" else required)
    assert head["relevantToOptimizer"] == relevant
    assert list(head["properties"]) == props

    scaler = impl is not None
    assert dumped(module._input_fit_schema) == dumped({
        "type": "object", "required": ["X"], "additionalProperties": not scaler,
        "properties": {"X": {"anyOf": [A1, A2]}, "y": {"tavoType": "Any"}}})
    transform_properties = {"X": {"anyOf": [A1, A2]}}
    if scaler:
        transform_properties["y"] = {"tavoType": "Any"}
    assert dumped(module._input_transform_schema) == dumped({
        "type": "object", "required": ["X", "y"] if scaler else ["X"],
        "additionalProperties": False, "properties": transform_properties})
    assert dumped(module._output_transform_schema) == dumped(
        {"description": "Features; the outer array is over samples.", **output})


APPEND = (
    "When set to True applies transformation on the last column and appends all\n"
    "original columns to the right of the transformed column. So output will have columns in "
    "order,\n" + "\n".join(" " * 16 + t for t in [
        "input:", "timestamp, col_a", "output", "timestamp, transformed_col_a, col_a", "input:",
        "timestamp, col_a, col_b", "output", "timestamp, transformed_col_b, col_a, col_b"])
    + "\nIf append_tranform is set to False, on transformed column along with timestamp will be "
    "returned and original columns\nwill be dropped.\n" + "\n".join(" " * 16 + t for t in [
        "input:", "timestamp, col_a", "output", "timestamp, transformed_col_a"])
)


@pytest.mark.parametrize(
    "name, key, keys, description, default",
    [
        ("window_local_scaler_mts", "lookback_window", ["description", "type", "default"],
         "The number of time points to include in each of the generated feature windows.", 10),
        ("window_local_scaler_uts", "prediction_horizon", ["description", "type", "default"],
         "The number of time points to include in each of the generated target windows.", 1),
        ("local_scaler", "add_noise", ["description", "type", "default"],
         "Whether zero-mean Gaussian noise should be added to the data rows before "
         "standardizing. Only affects rows which have zero standard deviation.", True),
        ("local_scaler", "noise_var", ["description", "type", "default"],
         "Variance of the noise to be added. Only affects rows which have zero standard "
         "deviation.", 1e-5),
        ("fill", "append_tranform", ["description", "type", "default"], APPEND, False),
        ("next", "ts_icol_loc", ["description", "anyOf", "default"], None, -1),
        ("fill", "default_value", ["description", "type", "default"], None, 0),
        ("next", "default_value", ["description", "type", "default"], None, 0.0),
        ("previous", "default_value", ["description", "type", "default"], None, 0),
        ("fill", "imputer_fill_type", ["description", "enum", "default"],
         "Categories of 'Fill' imputer.", "value"),
        ("fill", "imputer_fill_value", ["description", "anyOf", "default"],
         "A single numeric value to be filled for all missings. \nONLY works when "
         "'imputer_fill_type' is specified as 'value', will be ignored if 'mean' or 'median' is "
         "specified for 'imputer_fill_type'.", 0.0),
        ("cubic", "ts_icol_loc", ["description", "type", "default"], "Time column.", -1),
        ("cubic", "enable_fillna", ["description", "type", "default"],
         "Fill na after interpolation if any.", True),
        ("unrolled_stepwise", "order", ["description", "type", "default"], "Lookback window.", 5),
        ("unrolled_stepwise", "ts_icol_loc", ["description", "type", "default"], None, -1),
    ],
)
def test_property_keys_texts_and_defaults(name, key, keys, description, default):
    schema = properties(name)[key]
    assert list(schema) == keys
    if description is not None:
        assert schema["description"] == description
    assert schema["default"] == default and type(schema["default"]) is type(default)


@pytest.mark.parametrize("name", ["fill", "next", "previous", "cubic", "unrolled_stepwise"])
def test_missing_marker_default_is_nan(name):
    schema = properties(name)["missing_val_identifier"]
    assert list(schema) == ["description", "tavoType", "default"]
    assert schema["description"] == "Missing value to be imputed."
    assert math.isnan(schema["default"])
    assert math.isnan(getattr(load(name), name).hyperparam_defaults()["missing_val_identifier"])


def test_imputer_object_defaults_are_shared_and_differ_from_the_class_defaults():
    module = load("unrolled_stepwise")
    first = module.unrolled_stepwise.hyperparam_defaults()
    second = module.unrolled_stepwise.hyperparam_defaults()
    for key, kind in [("base_imputer", PreMLImputer), ("model_imputer", IterativeImputer)]:
        assert first[key] is second[key] is properties("unrolled_stepwise")[key]["default"]
        assert type(first[key]) is kind
    own = catalogue.unrolled_stepwise()
    assert own.base_imputer is not first["base_imputer"]
    assert isinstance(own.model_imputer, RoundRobinFiller)
    assert not isinstance(first["model_imputer"], RoundRobinFiller)


@pytest.mark.parametrize(
    "name, impl, args, expected",
    [
        ("window_local_scaler_mts", "_WindowLocalScalerMTSImpl", (), [("lookback_window", 10),
                                                                      ("prediction_horizon", 1)]),
        ("window_local_scaler_uts", "_WindowLocalScalerUTSImpl", (5, 2),
         [("lookback_window", 5), ("prediction_horizon", 2)]),
        ("local_scaler", "_LocalScalerImpl", (), [("add_noise", True), ("noise_var", 1e-5)]),
    ],
)
def test_scaler_implementations(name, impl, args, expected):
    cls = getattr(load(name), impl)
    obj = cls(*args)
    assert list(obj._hyperparams.items()) == expected
    wrapped = obj._wrapped_model
    assert type(wrapped) is MODULES[name][1]
    assert wrapped.get_params() == {**dict(expected), "random_state": 42}
    obj._hyperparams["noise_var" if name == "local_scaler" else "lookback_window"] = 99
    assert wrapped.get_params() == {**dict(expected), "random_state": 42}
    X = np.arange(40.0).reshape(20, 2) ** 1.5
    assert obj.fit(X) is obj
    with pytest.raises(TypeError):
        cls(*args, random_state=1)


def gapped(n=40, seed=0):
    """Three columns with gaps at the start, in the middle and at the end."""
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 3)).cumsum(axis=0) + 10.0
    X[[0, 1, 17, 18, 19], 0] = np.nan
    X[[5, n - 2, n - 1], 1] = np.nan
    X[[0, 20, n - 1], 2] = np.nan
    return X


@pytest.mark.parametrize(
    "name, hyperparams",
    [
        ("fill", {}),
        ("fill", {"imputer_fill_type": "value", "imputer_fill_value": -3.5}),
        ("fill", {"imputer_fill_type": "median"}),
        ("next", {"default_value": -1.0}),
        ("previous", {}),
        ("previous", {"default_value": 7}),
        ("cubic", {}),
        ("unrolled_stepwise", {"order": 3}),
    ],
)
def test_imputer_operators_equal_the_catalogue_classes(name, hyperparams):
    X = gapped()
    got = getattr(load(name), name)(**hyperparams).fit(X).transform(X)
    want = getattr(catalogue, name)(**hyperparams).fit(X).transform(X)
    np.testing.assert_array_equal(got, want)
    assert not np.isnan(got).any()


@pytest.mark.parametrize(
    "name, reference",
    [
        ("next", lambda f: f.bfill().fillna(-1.0)),
        ("previous", lambda f: f.ffill().fillna(-1.0)),
    ],
)
def test_engine_fillers_match_pandas(name, reference):
    X = gapped()
    got = getattr(load(name), name)(default_value=-1.0).fit(X).transform(X)
    np.testing.assert_array_equal(got, reference(pd.DataFrame(X)).to_numpy())


@pytest.mark.parametrize("kind", ["mean", "median"])
def test_mean_and_median_fill_values_come_from_training(kind):
    train, test = gapped(40, 0), gapped(30, 1)
    op = load("fill").fill(imputer_fill_type=kind)
    trained = op.fit(train)
    got = trained.transform(test)
    learnt = getattr(pd.DataFrame(train), kind)()  # pandas skips NaN
    np.testing.assert_allclose(got, pd.DataFrame(test).fillna(learnt).to_numpy(), rtol=1e-12)
    assert trained.impl.imputer_fill_value is None  # the setting is not overwritten
    # another batch gets the same training values
    np.testing.assert_allclose(trained.transform(test[:10]),
                               pd.DataFrame(test[:10]).fillna(learnt).to_numpy(), rtol=1e-12)


def test_column_without_values_is_filled_with_the_default_and_reported(caplog):
    train = gapped()
    train[:, 1] = np.nan
    with caplog.at_level(logging.WARNING):
        trained = load("fill").fill(imputer_fill_type="mean", default_value=-9.0).fit(train)
    assert "[1]" in caplog.text and "default_value" in caplog.text
    got = trained.transform(gapped())
    np.testing.assert_array_equal(got[[5, 38, 39], 1], [-9.0, -9.0, -9.0])


@pytest.mark.parametrize(
    "name, hyperparams, key",
    [
        ("fill", {"ts_icol_loc": 0}, "ts_icol_loc"),
        ("next", {"ts_icol_loc": [0, "a"]}, "ts_icol_loc"),
        ("previous", {"ts_ocol_loc": 1.5}, "ts_ocol_loc"),
        ("fill", {"imputer_fill_type": "max"}, "imputer_fill_type"),
        ("fill", {"imputer_fill_value": "3"}, "imputer_fill_value"),
        ("fill", {"interpolator_type": "linear"}, "interpolator_type"),
        ("next", {"debug": True}, "debug"),
        ("cubic", {"ts_icol_loc": [0]}, "ts_icol_loc"),
        ("cubic", {"enable_fillna": 1}, "enable_fillna"),
        ("cubic", {"method": "linear"}, "method"),
        ("unrolled_stepwise", {"ts_icol_loc": [0]}, "ts_icol_loc"),
        ("unrolled_stepwise", {"order": 2.5}, "order"),
        ("local_scaler", {"random_state": 1}, "random_state"),
        ("local_scaler", {"noise_var": "small"}, "noise_var"),
        ("window_local_scaler_mts", {"lookback_window": "3"}, "lookback_window"),
    ],
)
def test_refused_hyperparameters(name, hyperparams, key):
    op = getattr(load(name), MODULES[name][0])
    with pytest.raises(HyperparameterError) as caught:
        op(**hyperparams)
    assert caught.value.key == key


@pytest.mark.parametrize(
    "name, hyperparams",
    [
        ("fill", {"ts_icol_loc": [0], "ts_ocol_loc": 7, "imputer_fill_value": None,
                  "imputer_fill_type": "mean"}),
        ("fill", {"missing_val_identifier": -999, "imputer_fill_value": 2}),
        ("next", {"ts_icol_loc": -1, "default_value": 3}),
        ("cubic", {"ts_icol_loc": 0}),
        ("unrolled_stepwise", {"ts_icol_loc": 0, "order": -4}),
        ("window_local_scaler_uts", {"lookback_window": -1}),
    ],
)
def test_accepted_hyperparameters(name, hyperparams):
    op = getattr(load(name), MODULES[name][0])(**hyperparams)
    assert op.hyperparams() == hyperparams


def test_shared_default_object_is_fitted_as_a_clone():
    module = load("unrolled_stepwise")
    shared = module.unrolled_stepwise.hyperparam_defaults()["model_imputer"]
    X = gapped()
    trained = module.unrolled_stepwise(model_imputer=shared, order=3).fit(X)
    assert trained.impl.model_imputer is not shared
    assert not hasattr(shared, "n_iter_")  # the schema's object stays unfitted
    assert not np.isnan(trained.transform(X)).any()


def test_scaler_operators_give_the_pair_and_equal_the_classes():
    X = gapped()[:, :2]
    X = pd.DataFrame(X).ffill().bfill().to_numpy()
    for name, args in [("window_local_scaler_mts", {"lookback_window": 4}),
                       ("window_local_scaler_uts", {"lookback_window": 4, "prediction_horizon": 2})]:
        op = getattr(load(name), MODULES[name][0])(**args)
        data = X if name.endswith("mts") else X[:, 0]
        got = op.fit(data).transform(data, None)
        want = MODULES[name][1](**args).fit(data).transform(data, None)
        assert isinstance(got, tuple) and len(got) == 2
        for a, b in zip(got, want):
            np.testing.assert_array_equal(a, b)
    y = X[:, :1]
    got = load("local_scaler").LocalScaler().fit(X).transform(X, y)
    reference = scalers.LocalScaler()
    reference.fit(X)
    want = reference.transform(X, y)
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[1], want[1])
    mu, sd = X.mean(axis=1, keepdims=True), X.std(axis=1, keepdims=True)
    np.testing.assert_allclose(got[0], (X - mu) / sd, rtol=1e-12)
    assert load("local_scaler").LocalScaler().fit(X).transform(X)[1] is None


def test_pipeline_of_a_window_scaler_and_a_regressor_operator():
    t = np.arange(80)
    X = np.column_stack([np.sin(t / 6.0) + 0.02 * t, np.cos(t / 9.0)])
    ridge = make_operator(Ridge, {})
    scaler_op = load("window_local_scaler_mts").WindowLocalScalerMTS(lookback_window=5)
    pipe = scaler_op >> ridge(alpha=0.1)
    # fitted on the pairs of scaled windows and next values, forecasting from scaled windows
    direct = scalers.WindowLocalScalerMTS(lookback_window=5).fit(X)
    windows, targets = direct.transform(X, X)
    assert targets.shape[0] == windows.shape[0] > 0
    model = Ridge(alpha=0.1).fit(windows, targets)
    want = model.predict(direct.transform(X)[0])
    np.testing.assert_allclose(pipe.fit(X, X).predict(X), want, rtol=1e-10)
    exported = pipe.export_to_sklearn_pipeline()
    np.testing.assert_allclose(exported.fit(X, X).predict(X), want, rtol=1e-10)

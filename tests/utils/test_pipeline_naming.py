"""Pipeline names and model types, ground-truth windows and hold-out prediction accuracy."""

from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score
from sklearn.pipeline import Pipeline

from quilta_ts_libs.utils.pipeline_naming import (
    Pipeline_naming,
    compute_prediction_accuracy,
    prepare_ground_truth,
)

# ---------------------------------------------------------------------------------- naming


class _Named:
    """Stand-in for a front-end final estimator: only the display name is read."""

    def __init__(self, name, regressor=None):
        self._name = name
        if regressor is not None:
            self.regressor = regressor

    def fit(self, X, y=None):  # lets it sit in a scikit-learn Pipeline
        return self


def _front_end_pipeline(final, exogenous):
    windowed = SimpleNamespace(
        regressor=Pipeline([("est", final)]), is_exogenous_pipeline_=exogenous
    )
    return SimpleNamespace(named_steps={"windowedttr": windowed})


@pytest.mark.parametrize(
    "final, exogenous, expected",
    [
        (_Named("wrapper", _Named("RandomForestRegressor")), True,
         ("ExogenousRandomForestRegressor", "RandomForest")),
        (_Named("RandomForestRegressor"), False, ("RandomForestRegressor", "RandomForest")),
        (_Named("LinearSVR"), False, ("SVM", "SVM")),
        (_Named("SVMRegressor"), 1, ("ExogenousSVM", "SVM")),
        (_Named("RandomForestSVM"), False, ("RandomForestRegressor", "RandomForest")),
        (_Named("XGBRegressor"), True, ("", "XGBRegressor")),  # unknown kind: empty name
        (_Named("randomforest"), False, ("", "randomforest")),  # tests are case-sensitive
    ],
)
def test_names_of_front_end_pipelines(final, exogenous, expected):
    pipeline = _front_end_pipeline(final, exogenous)
    assert Pipeline_naming.get_names_from_quilta_estimator(pipeline) == expected


class _NamedStepsBroken:
    short_name = "LinearSVR"
    is_exogenous_pipeline_ = True

    @property
    def named_steps(self):
        raise RuntimeError("not a pipeline")


@pytest.mark.parametrize(
    "estimator, expected",
    [
        (SimpleNamespace(short_name="RandomForest", is_exogenous_pipeline_=True),
         ("ExogenousRandomForestRegressor", "RandomForest")),
        (SimpleNamespace(short_name="", is_exogenous_pipeline_=False), ("", "")),
        (_NamedStepsBroken(), ("ExogenousSVM", "SVM")),  # a failing named_steps is not offered
    ],
)
def test_names_of_windowed_regressors_on_their_own(estimator, expected):
    assert Pipeline_naming.get_names_from_quilta_estimator(quilta_est=estimator) == expected


def _vorn(class_name, exogenous):
    return type(class_name, (), {"is_exogenous_pipeline_": property(lambda self: exogenous)})()


@pytest.mark.parametrize(
    "class_name, plain",
    [
        ("LocalizedUnrolledBlender", "LocalizedFlattenEnsembler"),
        ("DifferenceUnrolledBlender", "DifferenceFlattenEnsembler"),
        ("UnrolledBlender", "FlattenEnsembler"),
        ("MCurveDeviationPredictor", "MCurveDeviationPredictor"),
        ("VORNTimeSeriesEstimator", ""),
    ],
)
def test_names_of_vorn_estimators(class_name, plain):
    exogenous = "Exogenous" + plain if plain else ""
    assert Pipeline_naming.get_names_from_vorn_estimator(_vorn(class_name, 0)) == plain
    exogenous_est = _vorn(class_name, [1])
    assert Pipeline_naming.get_names_from_vorn_estimator(vorn_est=exogenous_est) == exogenous


@pytest.mark.parametrize(
    "algorithm, algorithm_type, expected",
    [
        ("hw", "additive", "HoltWinterAdditive"),
        ("hw", "multiplicative", "HoltWinterMultiplicative"),
        ("hw", "damped", ""),
        ("arima", "multiplicative", "ARIMA"),
        ("bats", "additive", "Bats"),
        ("arimax", "additive", "ARIMAX"),
        ("arimax_dmlr", "additive", "ARIMAX_DMLR"),
        ("arimax_palr", "additive", "ARIMAX_PALR"),
        ("arimax_rsar", "additive", "ARIMAX_RSAR"),
        ("arimax_rar", "additive", "ARIMAX_RAR"),
        ("arma", "additive", ""),
        ("auto", "additive", ""),
        ("autoforecaster", "additive", ""),
        ("ARIMA", "additive", ""),
    ],
)
def test_names_of_engine_forecasters(algorithm, algorithm_type, expected):
    est = SimpleNamespace(algorithm=algorithm, algorithm_type=algorithm_type)
    assert Pipeline_naming.get_names_from_tessmar_estimator(tessmar_est=est) == expected


@pytest.mark.parametrize(
    "name, model_type",
    [
        ("ExogenousSVM", "exogenous"),
        ("ExogenousFlattenEnsembler", "exogenous"),
        ("ARIMAX_RAR", "exogenous"),
        ("ARIMAX", "exogenous"),
        ("ARIMA", "non-exogenous"),
        ("HoltWinterAdditive", "non-exogenous"),
        ("RandomForestRegressor", "non-exogenous"),
        ("", "non-exogenous"),
    ],
)
def test_model_type_of_pipeline_names(name, model_type):
    assert Pipeline_naming.get_ts_model_type(pipeline_name=name) == model_type


@pytest.mark.parametrize("exogenous", [False, True])
@pytest.mark.parametrize("name", ["RandomForestRegressor", "NuSVR", "Ridge"])
def test_front_end_model_type_follows_the_exogenous_flag(name, exogenous):
    pipeline_name, _ = Pipeline_naming.get_names_from_quilta_estimator(
        _front_end_pipeline(_Named(name), exogenous)
    )
    known = name != "Ridge"
    assert ("Exogenous" in pipeline_name) == (exogenous and known)
    expected = "exogenous" if exogenous and known else "non-exogenous"
    assert Pipeline_naming.get_ts_model_type(pipeline_name) == expected


def test_naming_lookup_errors_reach_the_caller():
    with pytest.raises(KeyError):
        Pipeline_naming.get_names_from_quilta_estimator(SimpleNamespace(named_steps={}))
    with pytest.raises(AttributeError):
        Pipeline_naming.get_names_from_quilta_estimator(SimpleNamespace(short_name="SVR"))
    with pytest.raises(TypeError):
        Pipeline_naming.get_names_from_quilta_estimator(
            SimpleNamespace(short_name=None, is_exogenous_pipeline_=False)
        )
    with pytest.raises(AttributeError):  # no flag: fails whatever the class name
        Pipeline_naming.get_names_from_vorn_estimator(type("UnrolledBlender", (), {})())
    with pytest.raises(AttributeError):
        Pipeline_naming.get_names_from_tessmar_estimator(SimpleNamespace(algorithm="hw"))
    with pytest.raises(TypeError):
        Pipeline_naming.get_ts_model_type(None)


# ---------------------------------------------------------------------- ground-truth windows

SERIES = np.array([[1, 2], [3, 4], [5, 6], [7, 8]])


@pytest.mark.parametrize(
    "h, step, expected",
    [
        (4, 1, [[1, 2, 3, 4, 5, 6, 7, 8]]),
        (3, 1, [[1, 2, 3, 4, 5, 6], [3, 4, 5, 6, 7, 8]]),
        (2, 1, [[1, 2, 3, 4], [3, 4, 5, 6], [5, 6, 7, 8]]),
        (2, 2, [[1, 2, 3, 4], [5, 6, 7, 8]]),
        (1, 1, SERIES.tolist()),
        (2, 3, [[1, 2, 3, 4]]),
        (2, 7, [[1, 2, 3, 4]]),
    ],
)
def test_ground_truth_windows_of_small_series(h, step, expected):
    out = prepare_ground_truth(SERIES, stepsize=step, prediction_horizon=h)
    assert out.dtype == SERIES.dtype
    np.testing.assert_array_equal(out, np.array(expected))


@pytest.mark.parametrize("h, step", [(1, 1), (3, 1), (3, 2), (5, 4), (17, 3)])
def test_ground_truth_windows_match_sliding_windows(h, step):
    a = np.random.default_rng(2).normal(size=(17, 3))
    a[4, 1] = np.nan
    windows = sliding_window_view(a, h, axis=0)[::step]  # (M, D, h)
    expected = windows.transpose(0, 2, 1).reshape(windows.shape[0], -1)
    out = prepare_ground_truth(a, step, h)
    np.testing.assert_array_equal(out, expected)  # NaN kept in every window covering it
    assert not np.shares_memory(out, a)


def test_ground_truth_edge_shapes_and_errors():
    assert prepare_ground_truth(SERIES, 1, 5).shape == (0, 10)
    np.testing.assert_array_equal(
        prepare_ground_truth(np.arange(5), prediction_horizon=2), [0, 1, 2, 3, 1, 2, 3, 4]
    )
    with pytest.raises(ValueError):
        prepare_ground_truth(SERIES, 1, 0)
    with pytest.raises(ValueError):
        prepare_ground_truth(SERIES, 0, 2)
    with pytest.raises(AttributeError):
        prepare_ground_truth([[1, 2]], 1, 1)


# ------------------------------------------------------------------------ prediction accuracy


def _averaged(pred, h):
    """Mean of the overlapping window predictions of each step, by direct accumulation."""
    windows = np.asarray(pred, dtype=float).reshape(-1, h)
    n_steps = windows.shape[0] - 1 + h
    sums, counts = np.zeros(n_steps), np.zeros(n_steps)
    for j, window in enumerate(windows):
        ok = ~np.isnan(window)
        sums[j : j + h][ok] += window[ok]
        counts[j : j + h][ok] += 1
    with np.errstate(invalid="ignore"):
        return sums / counts


def _sklearn_metrics(truth, pred):
    truth, pred = np.ravel(truth), np.ravel(pred)
    keep = ~np.isnan(truth) & ~np.isnan(pred)
    t, p = truth[keep], pred[keep]
    smape = 200.0 * np.mean(np.abs(t - p) / (np.abs(t) + np.abs(p)))
    return mean_absolute_error(t, p), mean_squared_error(t, p), r2_score(t, p), smape


TRUTH6 = np.arange(1.0, 7.0).reshape(-1, 1)
PRED12 = np.array([1.1, 2.1, 3.1, 2.2, 3.2, 4.2, 3.3, 4.3, 5.3, 4.4, 5.4, 6.4]).reshape(-1, 1)


def test_average_mode_one_target():
    mae, mse, r2, smape, avg, mts = compute_prediction_accuracy(TRUTH6, PRED12, 3)
    np.testing.assert_allclose(avg, [[1.1], [2.15], [3.2], [4.3], [5.35], [6.4]], rtol=1e-12)
    assert avg.shape == (6, 1) and mts == {}
    np.testing.assert_allclose((mae, mse, r2, smape), _sklearn_metrics(TRUTH6, avg), rtol=1e-12)


def test_original_mode_one_target():
    mae, mse, r2, smape, avg, mts = compute_prediction_accuracy(TRUTH6, PRED12, 3, "original")
    windowed_truth = [1, 2, 3, 2, 3, 4, 3, 4, 5, 4, 5, 6]
    np.testing.assert_array_equal(avg, PRED12)
    np.testing.assert_allclose((mae, mse, r2, smape), _sklearn_metrics(windowed_truth, PRED12),
                               rtol=1e-12)
    assert mts == {}


TRUTH2 = np.array([[1, 10], [2, 20], [3, 30], [4, 40]], dtype=float)
PRED2 = np.array([[1.1, 10.1], [2.2, 20.2], [3.1, 30.1], [2.1, 20.1], [3.1, 30.1], [4.0, 40.0]])


@pytest.mark.parametrize("ppy", ["average", "original"])
@pytest.mark.parametrize("as_list", [False, True])
def test_two_targets_in_both_modes_and_forms(ppy, as_list):
    y = [TRUTH2[:, 0], TRUTH2[:, 1].reshape(-1, 1)] if as_list else TRUTH2
    y_pred = [PRED2[:, 0], list(PRED2[:, 1])] if as_list else PRED2
    mae, mse, r2, smape, avg, mts = compute_prediction_accuracy(y, y_pred, 3, ppy=ppy)
    for i in range(2):
        if ppy == "average":
            reported = _averaged(PRED2[:, i], 3)
            expected = _sklearn_metrics(TRUTH2[:, i], reported)
        else:
            reported = PRED2[:, i]
            expected = _sklearn_metrics(sliding_window_view(TRUTH2[:, i], 3), reported)
        column = avg[i] if as_list else avg[:, i]
        np.testing.assert_allclose(np.ravel(column), reported, rtol=1e-12)
        np.testing.assert_allclose((mae[i], mse[i], r2[i], smape[i]), expected, rtol=1e-12)
    if ppy == "average" and not as_list:
        np.testing.assert_allclose(
            avg, [[1.1, 10.1], [2.15, 20.15], [3.1, 30.1], [4.0, 40.0]], rtol=1e-12
        )
    assert list(mts) == ["maes", "mses", "r2s", "smapes", "y_truth", "y_pred",
                         "prediction_horizon", "stepsize"]
    assert mts["maes"] is mae and mts["smapes"] is smape and mts["y_truth"] is y
    assert mts["y_pred"] is avg and mts["prediction_horizon"] == 3 and mts["stepsize"] == 1


def test_single_target_as_list_and_horizon_longer_than_holdout():
    y, y_pred = [np.array([1.0, 2.0, 4.0])], [np.array([1.5, 2.0, 3.0])]
    mae, mse, r2, smape, avg, mts = compute_prediction_accuracy(y, y_pred, 5)
    assert isinstance(avg, list) and len(avg) == 1 and mts == {}
    np.testing.assert_array_equal(avg[0], [[1.5], [2.0], [3.0]])  # one window of N steps
    np.testing.assert_allclose((mae, mse, r2, smape), _sklearn_metrics(y[0], y_pred[0]), rtol=1e-12)
    two = compute_prediction_accuracy([y[0], y[0]], [y_pred[0], y_pred[0]], 5)
    assert two[5]["prediction_horizon"] == 5


def test_nan_predictions_are_left_out_of_the_step_average():
    pred = PRED12.copy()
    pred[4] = np.nan  # second window's value for step 2
    pred[[0]] = np.nan  # the only prediction of step 0
    _, _, _, _, avg, _ = compute_prediction_accuracy(TRUTH6, pred, 3)
    np.testing.assert_allclose(avg.ravel(), _averaged(pred, 3), rtol=1e-12)
    assert np.isnan(avg[0, 0]) and avg[2, 0] == pytest.approx((3.1 + 3.3) / 2)
    mae = compute_prediction_accuracy(TRUTH6, pred, 3)[0]
    assert mae == pytest.approx(_sklearn_metrics(TRUTH6, avg)[0], rel=1e-12)


def _staggered_mean(pred, h):
    """The quadratic reference: every window in its own row of a W x (W + h - 1) table, shifted
    under the steps it forecasts, and pandas' NaN-skipping column mean."""
    windows = np.asarray(pred, dtype=float).reshape(-1, h)
    rows = [np.concatenate((np.full(j, np.nan), w)) for j, w in enumerate(windows)]
    return np.asarray(pd.DataFrame(rows).mean(axis=0, skipna=True))


@pytest.mark.parametrize(
    "n, h, nan_share, seed",
    [(3, 1, 0.0, 0), (9, 1, 0.2, 1), (12, 4, 0.0, 2), (30, 7, 0.3, 3), (25, 25, 0.1, 4),
     (40, 6, 0.9, 5), (8, 20, 0.0, 6)],
)
def test_step_averages_and_measures_match_the_staggered_table(n, h, nan_share, seed):
    rng = np.random.default_rng(seed)
    truth = rng.normal(size=(n, 2)) * 5 + 20
    used_h = min(h, n)
    pred = rng.normal(size=(used_h * (n - used_h + 1), 2)) * 5 + 20
    pred[rng.random(pred.shape) < nan_share] = np.nan
    mae, mse, r2, smape, avg, _ = compute_prediction_accuracy(truth, pred, h)
    orig = compute_prediction_accuracy(truth, pred, h, "original")
    for i in range(2):
        reference = _staggered_mean(pred[:, i], used_h)
        np.testing.assert_allclose(avg[:, i], reference, rtol=1e-12, equal_nan=True)
        if np.isnan(reference).all():
            continue
        np.testing.assert_allclose((mae[i], mse[i], r2[i], smape[i]),
                                   _sklearn_metrics(truth[:, i], reference), rtol=1e-10)
        windowed_truth = sliding_window_view(truth[:, i], used_h)
        np.testing.assert_allclose([m[i] for m in orig[:4]],
                                   _sklearn_metrics(windowed_truth, pred[:, i]), rtol=1e-10)
        np.testing.assert_array_equal(orig[4][:, i], pred[:, i])


def test_verbose_lines_in_order(capsys):
    compute_prediction_accuracy(TRUTH6, PRED12, 3, verbose=True)
    lines = [line for line in capsys.readouterr().out.split("\n") if line]
    assert lines[0].startswith("== y.shape, y_pred.shape: ")
    assert lines[1] == "== ppy:  average"
    assert lines[2].startswith("== y1D.shape, y_pred1D.shape: ")
    assert [line.split()[0] for line in lines[3:7]] == ["0", "1", "2", "3"]
    assert len(lines) == 7


def test_accuracy_errors(capsys):
    with pytest.raises(Exception, match="QUILTATS0072E"):
        compute_prediction_accuracy([TRUTH6], [PRED12], 3, "mean", True)
    out = capsys.readouterr().out
    assert "== len(y), len(y_pred): " in out and "== ppy:  mean" in out
    with pytest.raises(ValueError):  # 7 predictions do not regroup into windows of 3
        compute_prediction_accuracy(TRUTH6, PRED12[:7], 3)
    with pytest.raises(Exception, match="QUILTATSLIBS0069E"):
        compute_prediction_accuracy([], [], 3)
    with pytest.raises(IndexError):
        compute_prediction_accuracy(TRUTH2, PRED2[:, :1], 3)


def test_incomplete_prediction_set_reports_four_none():
    out = compute_prediction_accuracy(TRUTH6, PRED12[:9], 3)  # 5 averaged steps for 6 truths
    assert out[:4] == (None, None, None, None) and out[4].shape == (5, 1)

import importlib
import inspect

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY
from quilta_ts_libs.deps.belcar_core.data_model import LazyFeed
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.base import (
    SKLearnAnomalyDetectorMixin,
    VORNAnomalyDetectorMixin,
)
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
    SKLearnTransformerMixin,
)
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.base import ForecasterBase
from quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection.base import (
    SKLearnAnomalyDetectorWorkflowMixin,
    VORNAnomalyMixin,
)

AD = "quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection."
FC = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting."
AU = "quilta_ts_libs.deps.belcar_ts.blocks.augmentors."
WF = "quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection."
DETECTOR = (VORNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin)
ALARM = (SKLearnEstimatorMixin, SKLearnPredictorMixin, SKLearnAnomalyDetectorMixin)
FORECASTER = (ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin)
AUGMENTOR = (SKLearnEstimatorMixin, SKLearnTransformerMixin)
WORKFLOW = (VORNAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin)
ALG = "vorn.anomaly_detection.algorithms."
PIPE = "vorn.time_series.pipeline."
BAND = "pavi.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector "

# module, class, id, display name, bases, module-level name of the wrapped class, fit form:
# "xy" hands X and y on, "x" X alone, None: the inherited fit (hands on what it is given)
CLASSES = [
    (AD + "singular_spectrum_detector", "Mssa", "e98ee944-01e8-4049-83e7-a5959a375062", ALG + "mSSA.Mssa", DETECTOR, "WrappedEstimator", "x"),
    (AD + "subspace_statistic", "AnomalyPCA_T2", "81c7f05d-390d-43ea-95ba-4273e815f8f2", ALG + "pca_t2.AnomalyPCA_T2", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "subspace_residual", "AnomalyPCA", "4dd2346e-cfbf-4f32-bf19-72dd64e5797f", ALG + "anomaly_pca.AnomalyPCA", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "mean_distance_statistic", "HotellingT2", "5bf022bf-4369-45d6-a846-037181d6dcd8", ALG + "HotellingT2", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "resilient_subspace", "AnomalyRobustPCA", "5fb6e57e-9790-409a-a2fb-11998abd59a6", ALG + "anomaly_robust_pca.AnomalyRobustPCA", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "robust_scatter", "MinCovDet", "86b57fe7-082b-4bc0-8255-26320c9b3528", ALG + "extended_mincovdet.MinCovDet", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "baseline_flagger", "ZeroRAnomalyDetector", "d31d5b2a-89b2-4a81-ae34-323a49b3bb6a", "vorn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector", DETECTOR, "WrappedEstimator", "x"),
    (AD + "density_scorer", "KDE", "24b2407e-0d21-474b-9582-87a57daf5f9a", ALG + "kde.KDE", DETECTOR, "WrappedEstimator", "x"),
    (AD + "broad_bin_probability", "ExtendedSPAD", "aba408f0-bf9e-41fa-8ebd-e2742008db32", ALG + "extended_spad.ExtendedSPAD", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "bin_frequency_scorer", "HBOS", "830254ea-3c99-498b-a2ca-ffe2924dbde1", ALG + "hbos.HBOS", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "mixture_likelihood", "BayesianGMMOutlier", "be48c8f9-02ab-4c3d-bfe6-438bcbe8670f", ALG + "bayesian_gmm_outlier.BayesianGMMOutlier", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "bin_probability", "SPAD", "21a5ee6b-b96c-4d8d-a800-70013f3cc76d", ALG + "spad.SPAD", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "vorn_lof_closest_point", "LOFClosestPointAnomalyModel", "6649b473-0e5a-40cd-be0c-ff7370a2ef35", ALG + "LOFClosestPointAnomalyModel", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "vorn_outlier_committee", "OutlierCommittee", "711e4fa0-bbf5-4069-91df-9a7a9a25d228", ALG + "outlier_committee.OutlierCommittee", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "vorn_closest_point_anomaly_model", "ClosestPointAnomalyModel", "91b5f2f9-439a-4364-9fa4-b71bc457102d", ALG + "ClosestPointAnomalyModel", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "fringe_detector", "OOB", "899d75f8-f096-4fc5-9da5-f0e53dd838c7", ALG + "oob.OOB", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "split_tree_ensemble", "RandomPartitionForest", "b95ba0a1-b4ea-40d1-9a8c-5b7b38bdf09d", ALG + "random_partition_forest.RandomPartitionForest", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "oblique_cut_trees", "ExtendedIsolationForest", "0373b6d5-45fb-45c8-b6a1-a470747ea7b5", ALG + "extended_isolation_forest.ExtendedIsolationForest", DETECTOR, "WrappedEstimator", "xy"),
    (AD + "gradient_precision_detector", "GraphPgscps", "bfdea3ee-b837-4a06-a165-ffeacdac6c8b", ALG + "GraphPgscps", DETECTOR, "WrappedEstimator", "x"),
    (AD + "quadratic_precision_detector", "GraphQUIC", "610226b3-b633-4a9c-956b-715d075dda92", ALG + "GraphQUIC", DETECTOR, "WrappedEstimator", "x"),
    (AD + "vorn_penalized_precision", "PenalizedPrecision", "68f60957-1ea9-41d0-bb47-e72a25b95c0d", ALG + "PenalizedPrecision", DETECTOR, "WrappedEstimator", "x"),
    (AD + "normal_structure_detector", "GaussianGraphicalModel", "a2bfbd2e-25be-4836-b3cf-473ba48722ae", "vorn.anomaly_detection.dependency_network_detector.GaussianGraphicalModel", DETECTOR, "WrappedEstimator", None),
    (AD + "dispersion_shift_detector", "CovarianceAnomaly", "926d83e9-1971-4a1b-a723-04b8d47eec12", ALG + "covariance_anomaly.CovarianceAnomaly", DETECTOR, "WrappedEstimator", None),
    (AD + "vorn_detector_adapter", "DetectorAdapter", "e77f2f64-6254-4720-9458-ec3bf7bea1c4", "vorn.anomaly_detection.detector_adapter.DetectorAdapter", DETECTOR, "WrappedEstimator", None),
    (AD + "boxcox_alarm", "BoxcoxAlarm", "43e42523-b73d-44d4-b4f7-31cc44040ab9", BAND + "BoxcoxAlarm", ALARM, "PointwiseBoundedAnomalyDetector", None),
    (AD + "seasonal_sum_alarm", "SeasonalSumAlarm", "fc1cef78-6e58-43d2-a91b-b8412a6b8d03", BAND + "SeasonalSumAlarm", ALARM, "PointwiseBoundedAnomalyDetector", None),
    (AD + "seasonal_product_alarm", "SeasonalProductAlarm", "09add001-9516-4c25-86ef-1f0354e413ba", BAND + "SeasonalProductAlarm", ALARM, "PointwiseBoundedAnomalyDetector", None),
    (FC + "arima", "ARIMA", "99f002b3-9a6d-4fbf-b89f-be276d2arima", "ARIMA Forecasters", FORECASTER, "TessMarForecaster", None),
    (FC + "bats", "BATS", "99f002b3-9a6d-4fbf-b89f-be276d2399sy", "BATS Forecasters", FORECASTER, "TessMarForecaster", None),
    (FC + "smoothing_sum", "HWAdditive", "99f002b3-9a6d-4fbf-b89f-be276d2399hw", "HWAdditive Forecasters", FORECASTER, "TessMarForecaster", None),
    (FC + "smoothing_product", "HWMultiplicative", "99f002b3-9a6d-4fbf-b89f-be276d239hwm", "HWMultiplicative Forecasters", FORECASTER, "TessMarForecaster", None),
    (FC + "classical_predictors", "StatisticalForecaster", "99f002b3-9a6d-4fbf-b89f-be276d2364sy", "Forecasters", FORECASTER, "TessMarForecaster", None),
    (FC + "curve_deviation_blocks", "MCurveDeviationPredictor", "99f002b3-9a6d-4fbf-b89f-be276d2364be", "Trend-to-Residual Multi-Step Multi-Variate Singal Predictor.", FORECASTER, "VORNMCurveDeviationPredictor", None),
    (FC + "curve_deviation_blocks", "CurveDeviationPredictor", "99f002b3-9a6d-4fbf-b89f-be236d2364bf", "Trend-to-Residual Multi-Step Singal Predictor.", FORECASTER, "VORNCurveDeviationPredictor", None),
    (AU + "vorn_ramp_fault", "RampFault", "080ddfc7-d4da-44be-8aac-075ec4c2a575", "vorn.time_series.augmentor.RampFault", AUGMENTOR, "WrappedEstimator", None),
    (AU + "wobble_augmentor", "Jitter", "d31a1082-f9b4-42c9-9367-d9b4d76224d2", "vorn.time_series.augmentor.Jitter", AUGMENTOR, "WrappedEstimator", None),
    (AU + "perturbation_augmentor", "Noise", "03005fc0-121a-4941-a248-029aad92b142", "vorn.time_series.augmentor.Noise", AUGMENTOR, "WrappedEstimator", None),
    (WF + "vorn_ensemble_detector", "EnsembleDetector", "0f8b893f-f614-4652-bdc2-0d6bfc3a27aa", PIPE + "_ensemble_detector.EnsembleDetector", WORKFLOW, "WrappedEstimator", None),
    (WF + "vorn_residual_detector", "ResidualDetector", "88ade8d9-4657-4c09-8e45-722df2eccd2d", PIPE + "_residual_detector.ResidualDetector", WORKFLOW, "WrappedEstimator", None),
    (WF + "vorn_coupling_detector", "CouplingDetector", "39ff44fb-5d2b-4769-87dd-e5837d3f51ba", PIPE + "_coupling_detector.CouplingDetector", WORKFLOW, "WrappedEstimator", None),
    (WF + "vorn_echo_detector", "EchoDetector", "cc2f109a-420e-4262-8b80-5dd99f8b370b", PIPE + "_echo_detector.EchoDetector", WORKFLOW, "WrappedEstimator", None),
    (WF + "vorn_span_detector", "SpanDetector", "2621e121-16d9-4384-82c8-3228a165bb9e", PIPE + "_span_detector.SpanDetector", WORKFLOW, "WrappedEstimator", None),
    (WF + "vorn_extended_span_detector", "ExtendedSpanDetector", "2621e121-16d9-4384-82c8-3228a165ba7e", "vorn.time_series.utils.extended_span_detector.ExtendedSpanDetector", WORKFLOW, "WrappedEstimator", None),
]


def _display_name(module, name):
    if module.startswith((FC, )):
        return name
    if module.startswith(WF):
        kind = "Block" if name.endswith(("CouplingDetector", "EchoDetector")) else "Workflow"
        return "{} wrapper for {}".format(kind, name)
    if name.startswith(BAND):
        return "AD Block wrapper for " + name
    return "Block wrapper for " + name


class Recorder:
    """Wrapped estimator that records the arguments of its fit."""

    def fit(self, *args, **kwargs):
        self.fit_args = (args, kwargs)
        return self


@pytest.mark.parametrize("module_name, class_name, module_id, name, bases, alias, form", CLASSES,
                         ids=[row[1] for row in CLASSES])
def test_declaration(module_name, class_name, module_id, name, bases, alias, form):
    module = importlib.import_module(module_name)
    cls = getattr(module, class_name)
    assert cls.__doc__ == module.__doc__ and module.__doc__.strip()
    wrapped = getattr(module, alias)
    assert cls._WRAPPED_CLASS is wrapped and wrapped is not cls
    assert wrapped.__name__ == class_name or alias in ("PointwiseBoundedAnomalyDetector", "TessMarForecaster")
    assert (cls.MODULE_ID, cls.MODULE_NAME, cls.MODULE_VERSION) == (module_id, _display_name(module_name, name), "0.0.1")
    assert MODULE_REGISTRY[module_id] is cls
    assert cls.__bases__ == bases
    # the task package is the third element of the recorded class path
    path = getattr(cls, "WORKFLOW_CLASS", None) or cls.BLOCK_CLASS
    assert path.split(".")[2] == module_name.split(".")[-2]

    X, y = np.zeros((4, 2)), np.ones(4)
    block = cls(model=Recorder())
    assert block.fit(X) is block and block._wrapped_model.fit_args == ((X,) if form != "xy" else (X, None), {})
    block.fit(X, y=y)
    assert block._wrapped_model.fit_args == {"x": ((X,), {}), "xy": ((X, y), {}), None: ((X,), {"y": y})}[form]
    if form is None:
        assert "fit" not in vars(cls) or class_name in ("MCurveDeviationPredictor",)


def test_ids_are_distinct():
    assert len({row[2] for row in CLASSES}) == len(CLASSES)


# ------------------------------------------------------------------ detector life cycle

def _planted(seed=0, rows=60, columns=3):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((rows, columns))
    X[[10, 50]] += 8.0
    return X


DETECTORS = [(row[0], row[1]) for row in CLASSES if row[4] is DETECTOR]


@pytest.mark.parametrize("module_name, class_name", DETECTORS, ids=[row[1] for row in DETECTORS])
def test_detector_blocks_fit_predict_save_load(module_name, class_name, tmp_path):
    cls = getattr(importlib.import_module(module_name), class_name)
    X = _planted()
    block = cls()
    expected = block.fit(X).predict(X)
    np.testing.assert_array_equal(block.run(X), expected)
    # a ready estimator given as `model` is wrapped as it is
    ready = cls._WRAPPED_CLASS()
    assert cls(model=ready)._wrapped_model is ready
    assert type(cls.train(X)) is cls
    block.save(str(tmp_path))
    assert (tmp_path / "artifacts" / "model.pkl").is_file()
    loaded = MODULE_REGISTRY[cls.MODULE_ID].load(str(tmp_path))
    assert type(loaded) is cls
    np.testing.assert_array_equal(loaded.predict(X), expected)
    assert {k: repr(v) for k, v in loaded.get_params().items()} == {k: repr(v) for k, v in block.get_params().items()}


@pytest.mark.parametrize("class_name", ["GraphPgscps", "GraphQUIC", "PenalizedPrecision"])
def test_precision_blocks_score_by_mahalanobis_distance(class_name):
    import quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection as ad

    X = _planted(columns=4)
    block = getattr(ad, class_name)().fit(X)
    wrapped = block._wrapped_model
    assert block.precision_ is wrapped.precision_ and block.covariance_ is wrapped.covariance_
    # scikit-learn's own distance under the fitted location and precision
    reference = wrapped.mahalanobis(X) if hasattr(wrapped, "mahalanobis") else None
    centred = X - wrapped.location_
    direct = np.array([row @ wrapped.precision_ @ row for row in centred])
    scores = block.predict(X)
    np.testing.assert_allclose(scores, direct, rtol=1e-10)
    if reference is not None:
        np.testing.assert_allclose(scores, reference, rtol=1e-8)
    assert set(np.argsort(scores)[-2:]) == {10, 50}
    with pytest.raises(AttributeError):
        block.precision_ = None
    fresh = getattr(ad, class_name)()
    with pytest.raises(AttributeError, match="covariance_"):
        fresh.covariance_


# ------------------------------------------------------------------ forced keywords

def _block(module, name):
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("module, name, kwargs, expected", [
    (AD + "boxcox_alarm", "BoxcoxAlarm", {"algorithm": "hw"}, {"algorithm": "bats", "confidence_interval": 0.95}),
    (AD + "seasonal_product_alarm", "SeasonalProductAlarm", {"algorithm_type": "additive", "confidence_interval": 0.99},
     {"algorithm": "hw", "algorithm_type": "multiplicative", "confidence_interval": 0.99}),
    (AD + "seasonal_sum_alarm", "SeasonalSumAlarm", {"confidence_interval": None},
     {"algorithm": "hw", "algorithm_type": "additive", "confidence_interval": None}),
    (AD + "seasonal_sum_alarm", "SeasonalSumAlarm", {}, {"confidence_interval": 0.95, "ts_icol_loc": -1, "lookback_win": 1}),
    (FC + "arima", "ARIMA", {"algorithm": "bats"}, {"algorithm": "arima"}),
    (FC + "bats", "BATS", {"algorithm": "hw"}, {"algorithm": "bats"}),
    (FC + "smoothing_product", "HWMultiplicative", {"algorithm_type": "additive"}, {"algorithm": "hw", "algorithm_type": "multiplicative"}),
    (FC + "smoothing_sum", "HWAdditive", {"algorithm": "arima", "algorithm_type": "multiplicative"},
     {"algorithm": "hw", "algorithm_type": "multiplicative"}),
    (FC + "classical_predictors", "StatisticalForecaster", {}, {"algorithm": "hw", "algorithm_type": "additive"}),
    (FC + "classical_predictors", "StatisticalForecaster", {"algorithm": "arima"}, {"algorithm": "arima"}),
])
def test_forced_keywords(module, name, kwargs, expected):
    params = _block(module, name)(**kwargs).get_params()
    assert {key: params[key] for key in expected} == expected


@pytest.mark.parametrize("args", [(0.9, "arima"), (0.9,)])
def test_positional_arguments_collide_with_the_keywords_the_block_sets(args):
    # the confidence level's default is set as a keyword when the caller gives none by name
    with pytest.raises(TypeError, match="multiple values"):
        _block(AD + "boxcox_alarm", "BoxcoxAlarm")(*args)


def _seasonal(n=156, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (10.0 + np.sin(2 * np.pi * t / period) + 0.05 * rng.standard_normal(n)).reshape(-1, 1)


@pytest.mark.parametrize("name", ["BoxcoxAlarm", "SeasonalSumAlarm", "SeasonalProductAlarm"])
def test_forecast_interval_blocks_flag_a_planted_spike(name, tmp_path):
    import quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection as ad

    series = _seasonal()
    train, new = series[:120], series[120:].copy()
    new[7] += 5.0
    block = getattr(ad, name)(confidence_interval=0.999).fit(train)
    labels = block.predict(new).ravel()
    # new values are judged one step ahead, against intervals from the models' last ten errors:
    # besides the spike, one normal value may leave them
    flagged = np.flatnonzero(labels == -1).tolist()
    assert 7 in flagged and len(flagged) <= 2
    block.save(str(tmp_path))
    np.testing.assert_array_equal(MODULE_REGISTRY[block.MODULE_ID].load(str(tmp_path)).predict(new).ravel(), labels)


# ------------------------------------------------------------------ forecasters

@pytest.mark.parametrize("module, name", [(FC + "arima", "ARIMA"), (FC + "bats", "BATS"), (FC + "smoothing_sum", "HWAdditive"),
                                          (FC + "smoothing_product", "HWMultiplicative"),
                                          (FC + "classical_predictors", "StatisticalForecaster")])
def test_engine_forecaster_blocks(module, name, tmp_path):
    cls = _block(module, name)
    series = _seasonal()
    block = cls(prediction_horizon=3).fit(series)
    expected = block.predict()
    bare = cls._WRAPPED_CLASS(**block.get_params()).fit(series).predict()
    np.testing.assert_allclose(expected, bare)
    assert np.shape(expected) == (3, 1) and np.all(np.abs(expected - 10.0) < 3.0)
    trained = cls.train(series, prediction_horizon=3)
    np.testing.assert_allclose(trained.predict(), expected)
    block.save(str(tmp_path))
    np.testing.assert_allclose(MODULE_REGISTRY[cls.MODULE_ID].load(str(tmp_path)).predict(), expected)


def test_statistical_forecaster_refuses_an_unknown_model_when_fitting():
    block = _block(FC + "classical_predictors", "StatisticalForecaster")(algorithm="no-such-model")
    with pytest.raises(Exception, match="QUILTATSLIBS0004E"):
        block.fit(_seasonal())


@pytest.fixture
def next_train(monkeypatch):
    """The keywords that the multi-target block's `train` hands to the next class-level `train`."""
    seen = {}

    def record(cls, X, **kwargs):
        seen.update(X=X, kwargs=kwargs)
        return "trained"

    monkeypatch.setattr(ForecasterBase, "train", classmethod(record))
    return seen


DEFAULTS = dict(time_column=None, feature_columns=None, target_columns=None, trend="Linear", residual="Linear",
                lookback_win="auto", pred_win=12, n_jobs=-1)


@pytest.mark.parametrize("kwargs, handed_on", [
    ({}, {}),
    ({"trend": None}, {"trend": None}),
    ({"lookback_win": 6}, {"lookback_win": 6}),
    ({"feature_columns": LazyFeed.from_iterable(["a", "b"]), "target_columns": LazyFeed.from_iterable(["b"])},
     {"feature_columns": ["a", "b"], "target_columns": ["b"]}),
    ({"time_column": "ts", "pred_win": 3, "n_jobs": 2}, {"time_column": "ts", "pred_win": 3, "n_jobs": 2}),
])
def test_multi_target_train_hands_on_its_keywords(next_train, kwargs, handed_on):
    cls = _block(FC + "curve_deviation_blocks", "MCurveDeviationPredictor")
    X = np.zeros((3, 1))
    assert cls.train(X, **kwargs) == "trained"
    assert next_train["X"] is X
    assert next_train["kwargs"] == {**DEFAULTS, **handed_on}
    assert list(next_train["kwargs"]) == list(DEFAULTS)


@pytest.mark.parametrize("kwargs, name", [
    ({"time_column": 0}, "time_column"), ({"trend": b"Linear"}, "trend"), ({"residual": 1}, "residual"),
    ({"lookback_win": True}, "lookback_win"), ({"lookback_win": 2.5}, "lookback_win"),
])
def test_multi_target_train_refuses_wrong_types(next_train, kwargs, name):
    cls = _block(FC + "curve_deviation_blocks", "MCurveDeviationPredictor")
    with pytest.raises(TypeError, match=name):
        cls.train(np.zeros((3, 1)), **kwargs)
    assert not next_train
    with pytest.raises(TypeError):
        cls.train(np.zeros((3, 1)), prediction_win=3)


def test_multi_target_train_reaches_the_forecaster_horizon(tmp_path):
    from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
    import pandas as pd

    cls = _block(FC + "curve_deviation_blocks", "MCurveDeviationPredictor")
    series = _seasonal(n=96)
    block = cls.train(series, target_columns=[0], pred_win=4, lookback_win=12, n_jobs=1)
    assert block._wrapped_model.prediction_win == 4
    bare = cls._WRAPPED_CLASS(target_columns=[0], prediction_win=4, lookback_win=12, n_jobs=1).fit(series)
    np.testing.assert_allclose(block.predict(series), bare.predict(series))
    # by label on a data-model series: the columns reach the forecaster as positions
    frame = pd.DataFrame({"ts": pd.date_range("2022-01-01", periods=96, freq="D"), "v": series[:, 0]})
    data = MultiTimeSeries(frame, timestamp_column="ts", value_columns=["v"])
    by_label = cls.train(data, feature_columns=["v"], target_columns=["v"], pred_win=4, lookback_win=12, n_jobs=1)
    assert by_label._wrapped_model.target_columns == ["v"]
    np.testing.assert_allclose(by_label.predict(data), bare.predict(series))
    keyed = pd.DataFrame({"k": ["a"] * 96, "ts": np.arange(96), "v": series[:, 0]})
    with pytest.raises(ValueError, match="single time-series"):
        by_label.predict(MultiTimeSeries(keyed, key_column="k", timestamp_column="ts", value_columns=["v"]))
    block.save(str(tmp_path))
    np.testing.assert_allclose(MODULE_REGISTRY[cls.MODULE_ID].load(str(tmp_path)).predict(series), bare.predict(series))


def test_single_target_block_saves_under_its_own_id(tmp_path):
    cls = _block(FC + "curve_deviation_blocks", "CurveDeviationPredictor")
    series = _seasonal(n=96)
    block = cls(prediction_win=3, lookback_win=12).fit(series)
    block.save(str(tmp_path))
    loaded = MODULE_REGISTRY["99f002b3-9a6d-4fbf-b89f-be236d2364bf"].load(str(tmp_path))
    assert type(loaded) is cls
    np.testing.assert_allclose(loaded.predict(series), block.predict(series))


def test_forecaster_package_names_the_trend_to_residual_blocks():
    import quilta_ts_libs.deps.belcar_ts.blocks.forecasting as fc

    module = importlib.import_module(FC + "curve_deviation_blocks")
    assert fc.MCurveDeviationPredictor is module.MCurveDeviationPredictor
    assert fc.CurveDeviationPredictor is module.CurveDeviationPredictor


# ------------------------------------------------------------------ augmentors

@pytest.mark.parametrize("name, kwargs", [
    ("RampFault", dict(feature_columns=[0], target_columns=[1], ramp_fault_ts=[(5, 20)], outlier_factor=3, random_state=4)),
    ("Jitter", dict(feature_columns=[1], target_columns=[1], sigma=0.5, random_state=3)),
    ("Noise", dict(feature_columns=[0, 1], target_columns=[0], scale=0.3, seed=7)),
    ("Noise", {}),
])
def test_augmentor_blocks_equal_their_augmentors(name, kwargs, tmp_path):
    from quilta_ts_libs.deps.vorn.time_series import augmentor

    module = {"RampFault": "vorn_ramp_fault", "Jitter": "wobble_augmentor", "Noise": "perturbation_augmentor"}[name]
    cls = _block(AU + module, name)
    X = _seasonal(n=40).repeat(2, axis=1)
    block = cls(**kwargs)
    out = block.fit(X).transform(X)
    reference = getattr(augmentor, name)(**kwargs).fit(X).transform(X)
    np.testing.assert_array_equal(out, reference)
    assert not np.array_equal(out, X) and out.shape == X.shape
    np.testing.assert_array_equal(block.run(X), out)
    block.save(str(tmp_path))
    np.testing.assert_array_equal(MODULE_REGISTRY[cls.MODULE_ID].load(str(tmp_path)).transform(X), out)


def test_jitter_block_refuses_the_noise_seed():
    with pytest.raises(TypeError):
        _block(AU + "wobble_augmentor", "Jitter")(seed=1)


def test_detector_package_exports_blocks_by_name():
    import quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection as ad

    for module_name, class_name in DETECTORS:
        assert getattr(ad, class_name) is getattr(importlib.import_module(module_name), class_name)
    with pytest.raises(AttributeError):
        ad.NoSuchBlock  # noqa: B018


def test_block_train_splits_constructor_and_fit_keywords():
    cls = _block(AD + "vorn_detector_adapter", "DetectorAdapter")
    seen = {}

    class Learner:
        def fit(self, X, y=None):
            seen["fit"] = (X, y)
            return self

        def predict(self, X):
            return np.zeros(len(X))

    X, y = np.zeros((5, 2)), np.ones(5)
    block = cls.train(X, base_learner=Learner(), y=y)
    assert isinstance(block._wrapped_model.base_learner, Learner)
    assert seen["fit"][0] is X and seen["fit"][1] is y
    assert inspect.signature(cls.train).parameters.keys() == {"X", "kwargs"}


# ------------------------------------------------------------------ data-model input

def _frame_series(values, names, key=None, start=0):
    import pandas as pd

    from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

    frame = pd.DataFrame(values, columns=names)
    frame.insert(0, "ts", pd.date_range("2022-01-01", periods=start + len(values), freq="D")[start:])
    if key is not None:
        frame.insert(0, "k", key)
        return MultiTimeSeries(frame, key_column="k", timestamp_column="ts", value_columns=names)
    return MultiTimeSeries(frame, timestamp_column="ts", value_columns=names)


@pytest.mark.parametrize("module, name", [(AD + "bin_frequency_scorer", "HBOS"), (AD + "subspace_residual", "AnomalyPCA"),
                                          (AD + "vorn_penalized_precision", "PenalizedPrecision")])
def test_detector_blocks_take_a_data_model_series(module, name):
    cls = _block(module, name)
    X = _planted()
    data = _frame_series(X, ["a", "b", "c"])
    np.testing.assert_allclose(cls().fit(data).predict(data), cls().fit(X).predict(X))
    with pytest.raises(ValueError, match="single time-series"):
        cls().fit(_frame_series(X, ["a", "b", "c"], key="p"))


@pytest.mark.parametrize("name", ["BoxcoxAlarm", "SeasonalSumAlarm"])
def test_forecast_interval_blocks_map_target_and_feature_labels(name):
    import quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection as ad

    series = _seasonal()[:, 0]
    series[127] += 5.0
    noise = np.random.default_rng(3).random(len(series))
    values = np.column_stack([noise, series])
    train, new = _frame_series(values[:120], ["a", "v"]), _frame_series(values[120:], ["a", "v"], start=120)
    block = getattr(ad, name)(confidence_interval=0.999, target_column_indices=["v"], feature_column_indices=["v"])
    labels = block.fit(train).predict(new).ravel()
    flagged = np.flatnonzero(labels == -1).tolist()
    assert 7 in flagged and len(flagged) <= 2  # as in the test above
    assert block.get_params()["target_column_indices"] == ["v"] and block.get_params()["ts_icol_loc"] == -1
    by_position = getattr(ad, name)(confidence_interval=0.999).fit(series[:120, None])
    np.testing.assert_array_equal(by_position.predict(series[120:, None]).ravel(), labels)


# ------------------------------------------------------------------ train with keyword options

def _daily_season():
    t = np.arange(264.0)
    values = 10 + np.sin(2 * np.pi * t / 24) + 0.01 * t
    return values[:240].reshape(-1, 1), values[240:]


@pytest.mark.parametrize("module, name, options", [
    (FC + "smoothing_sum", "HWAdditive", {"samples_per_season": 24}),
    (FC + "smoothing_product", "HWMultiplicative", {"samples_per_season": 24, "initial_training_seasons": 3}),
    (FC + "classical_predictors", "StatisticalForecaster", {"algorithm": "hw", "samples_per_season": 24}),
    (FC + "arima", "ARIMA", {"p_max": 3, "min_training_data": 50}),
    (FC + "bats", "BATS", {"training_sample_size": 120}),
])
def test_train_hands_keyword_options_to_the_constructor(module, name, options):
    # the engine forecaster takes its model options in the constructor: train must build the
    # block with them, as the constructor does, and still fit with what fit takes (y)
    cls = _block(module, name)
    series, _ = _daily_season()
    trained = cls.train(series, prediction_horizon=24, y=None, **options)
    built = cls(prediction_horizon=24, **options).fit(series)
    for key, value in options.items():
        assert trained.get_params()[key] == value
    np.testing.assert_allclose(trained.predict(), built.predict())


@pytest.mark.parametrize("name", ["HWAdditive", "StatisticalForecaster"])
def test_trained_season_length_shapes_the_forecast(name):
    cls = getattr(importlib.import_module(FC[:-1]), name)
    series, future = _daily_season()
    seasonal = np.ravel(cls.train(series, prediction_horizon=24, samples_per_season=24).predict())
    two_rows = np.ravel(cls.train(series, prediction_horizon=24, samples_per_season=2).predict())
    default = np.ravel(cls.train(series, prediction_horizon=24).predict())
    # the 24-row season follows the daily swing, a two-row season does not; the default, which
    # finds the season itself, follows it too
    assert np.abs(seasonal - future).max() < 1.0 < np.abs(two_rows - future).max()
    assert np.abs(default - future).max() < 1.0


def test_train_passes_an_unknown_option_to_the_constructor_which_warns():
    cls = _block(FC + "smoothing_sum", "HWAdditive")
    with pytest.warns(UserWarning, match="no_such_option"):
        cls.train(_daily_season()[0], no_such_option=1)

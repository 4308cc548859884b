"""scikit-learn's own estimator checks over every public estimator class of the package.

The classes are found by walking the package's modules: every class defined in one of them, not
private, deriving from scikit-learn's `BaseEstimator`. The walk reads the module files (not
`pkgutil.walk_packages`, which would import every package to find its submodules):

- a class that constructs without arguments gets scikit-learn's full checks
  (`parametrize_with_checks`) as it is, and the classes of `FIXTURES` on a small instance;
- the slow classes (neighbourhoods, statistical models fitted per column, imputers that fit a
  model per column), the window transformers of one series and the transformers without
  transformer tags get only `CORE_CHECKS` (clone, parameters, fit idempotence, not-fitted
  errors, the column count), on the instances of `CORE_CASES`;
- the classes that would train a network or start a cluster when they fit (their modules import
  TensorFlow, PyTorch, Spark or Ray inside their functions), the classes without `fit`, and the
  searches and pipelines of `NON_FITTING` get `NON_FITTING_CHECKS` only;
- everything else is in `EXCLUDED` with the reason, and a test keeps that list complete, so a
  new class gets the checks without anyone remembering.

Modules whose import would load one of those stacks are not imported by the test workers: the
import graph is read from the sources, and a child interpreter confirms that the walk loads
none of them. Their classes are built by lazy factories when a test runs (`LAZY_CASES`), or
checked without fitting in a child interpreter (the Keras networks), or excluded with a reason.

`EXPECTED_FAILURES` lists each remaining deviation once, per class and check: what the check
exercises, and the class's answer. The marks are not strict; run with `-rxX` and remove the
entries that pass.
"""

import ast
import functools
import importlib
import inspect
import json
import os
import subprocess
import sys
import textwrap
import warnings
from pathlib import Path

import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils import estimator_checks as sk_checks
from sklearn.utils.estimator_checks import parametrize_with_checks

PACKAGE = "quilta_ts_libs"
SOURCE_ROOT = Path(__file__).resolve().parents[1] / "src"
# Import roots of the optional stacks that the test workers must not load at collection.
HEAVY_STACKS = frozenset(
    {"tensorflow", "keras", "tf_keras", "tflearn", "scikeras", "torch", "pyspark", "ray"}
)


# --- which modules may be imported ---------------------------------------------------------


def _module_files():
    """{module name: source file} of the package (packages by their __init__.py)."""
    out = {}
    base = SOURCE_ROOT / PACKAGE
    for path in sorted(base.rglob("*.py")):
        parts = list(path.relative_to(SOURCE_ROOT).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts = parts[:-1]
        out[".".join(parts)] = path
    return out


def _load_time_imports(tree):
    """The import statements that run when the module loads (not those inside functions)."""
    pending = list(tree.body)
    while pending:
        node = pending.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            continue
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            yield node
            continue
        pending.extend(ast.iter_child_nodes(node))


def _imported_names(module, is_package, node, known):
    if isinstance(node, ast.Import):
        return [alias.name for alias in node.names]
    if node.level:
        anchor = module.split(".") if is_package else module.split(".")[:-1]
        anchor = anchor[: len(anchor) - (node.level - 1)]
        base = ".".join(anchor + ([node.module] if node.module else []))
    else:
        base = node.module or ""
    names = [base]
    for alias in node.names:
        if f"{base}.{alias.name}" in known:
            names.append(f"{base}.{alias.name}")
    return names


def _parents(name):
    parts = name.split(".")
    return [".".join(parts[:i]) for i in range(1, len(parts) + 1)]


def _lazy_targets(module, is_package, tree, known):
    """Modules that a module-level `__getattr__` (a lazy package) may load: the module names
    among its string constants."""
    if not any(isinstance(n, ast.FunctionDef) and n.name == "__getattr__" for n in tree.body):
        return set()
    package = module if is_package else module.rpartition(".")[0]
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            text = node.value
            for name in (text, f"{package}{text}", f"{package}.{text}"):
                if name in known:
                    found.add(name)
    return found


@functools.cache
def heavy_modules():
    """{module: the optional stack it loads}, from the load-time imports of the sources and
    their closure over the package's own modules."""
    files = _module_files()
    trees = {m: ast.parse(p.read_text(encoding="utf-8"), str(p)) for m, p in files.items()}
    lazy = {
        m: _lazy_targets(m, files[m].name == "__init__.py", tree, files)
        for m, tree in trees.items()
    }
    direct, edges = {}, {}
    for module, tree in trees.items():
        is_package = files[module].name == "__init__.py"
        package = module if is_package else module.rpartition(".")[0]
        targets = set(_parents(module)[:-1])  # the enclosing packages load first
        for node in _load_time_imports(tree):
            for name in _imported_names(module, is_package, node, files):
                root = name.split(".")[0]
                if root in HEAVY_STACKS:
                    direct.setdefault(module, root)
                elif root == PACKAGE:
                    targets.update(p for p in _parents(name) if p in files)
                    if isinstance(node, ast.ImportFrom):
                        targets.update(lazy.get(name, ()))
                elif f"{package}.{name}" in files:  # a program's sibling on sys.path
                    targets.add(f"{package}.{name}")
        edges[module] = targets - {module}
    heavy = dict(direct)
    changed = True
    while changed:
        changed = False
        for module, targets in edges.items():
            if module in heavy:
                continue
            for target in targets:
                if target in heavy:
                    heavy[module] = heavy[target]
                    changed = True
                    break
    return heavy


# Modules that are programs: they parse the command line when they load.
PROGRAMS = {
    f"{PACKAGE}.deps.pavi.ml.causal_modeling.examples.alert_study_flow.set_combiner",
    f"{PACKAGE}.deps.pavi.ml.causal_modeling.examples.alert_study_flow.bottleneck_trainer",
}


def light_modules():
    heavy = heavy_modules()
    return [m for m in _module_files() if m not in heavy and m not in PROGRAMS]


@functools.cache
def discover():
    """({class key: class} of the importable modules, {module: import error})."""
    classes, errors = {}, {}
    for module in light_modules():
        try:
            loaded = importlib.import_module(module)
        except Exception as exc:  # reported by a test below
            errors[module] = f"{type(exc).__name__}: {exc}"
            continue
        for name, obj in vars(loaded).items():
            if (
                inspect.isclass(obj)
                and obj.__module__ == module
                and not name.startswith("_")
                and issubclass(obj, BaseEstimator)
                and not inspect.isabstract(obj)
            ):
                classes[key_of(obj)] = obj
    return classes, errors


def key_of(cls):
    return f"{cls.__module__.removeprefix(PACKAGE + '.')}.{cls.__qualname__}"


# --- what is checked how -------------------------------------------------------------------

# The checks that users rely on most: cloning, parameters, fit idempotence, not-fitted errors,
# the column count. The slow classes and those of the optional stacks get only these.
CORE_CHECKS = (
    "check_estimator_cloneable",
    "check_estimator_repr",
    "check_no_attributes_set_in_init",
    "check_get_params_invariance",
    "check_set_params",
    "check_dont_overwrite_parameters",
    "check_estimators_overwrite_params",
    "check_fit_idempotent",
    "check_estimators_unfitted",
    "check_transformers_unfitted",
    "check_n_features_in",
    "check_fit_check_is_fitted",
)

# The checks that build and inspect an estimator without fitting it: all that a class gets whose
# fit trains a network or starts a cluster (networks are trained in child interpreters only).
NON_FITTING_CHECKS = (
    "check_estimator_cloneable",
    "check_estimator_repr",
    "check_no_attributes_set_in_init",
    "check_get_params_invariance",
    "check_set_params",
    "check_parameters_default_constructible",
    "check_do_not_raise_errors_in_init_or_set_params",
    "check_mixin_order",
    "check_estimator_tags_renamed",
    "check_valid_tag_types",
    "check_estimators_unfitted",
    "check_transformers_unfitted",
)


@functools.cache
def deferred_stack_modules():
    """{importable module: stack} for the modules that import an optional stack inside their
    functions (at fit, mostly): their classes get only the non-fitting checks."""
    files, heavy = _module_files(), heavy_modules()
    out = {}
    for module in light_modules():
        tree = ast.parse(files[module].read_text(encoding="utf-8"))
        is_package = files[module].name == "__init__.py"
        for node in ast.walk(tree):
            names = []
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                names = _imported_names(module, is_package, node, files)
            elif (
                isinstance(node, ast.Call)
                and getattr(node.func, "attr", None) == "import_module"
                and node.args
                and isinstance(node.args[0], ast.Constant)
                and isinstance(node.args[0].value, str)
            ):
                names = [node.args[0].value]
            for name in names:
                if name.split(".")[0] in HEAVY_STACKS:
                    out[module] = name.split(".")[0]
                elif name in heavy:
                    out[module] = heavy[name]
    return out


def _lazy(module, name, *args, **kwargs):
    """A factory that imports its class when a test runs (its module loads an optional stack)."""

    def make():
        cls = getattr(importlib.import_module(f"{PACKAGE}.{module}"), name)
        return cls(*args, **kwargs)

    make.lazy_key = f"{module}.{name}"
    return make


def _search(**settings):
    # One candidate pipeline that always finishes within the budget: two fits agree on any
    # machine.
    return dict(cv=2, num_options_per_pipeline_for_random_search=1, total_execution_time=60,
                execution_time_per_pipeline=60, **settings)


def _regression_plan():
    return [[("standardscaler", StandardScaler())], [("linearregression", LinearRegression())]]


def _classification_plan():
    return [[("standardscaler", StandardScaler())],
            [("logisticregression", LogisticRegression())]]


_BLENDER = dict(
    execution_platform="single_node_random_search", dag_granularity="flat",
    # no budget: the search scores exactly its first candidate, on any machine
    total_execution_time=0, execution_time_per_pipeline=0.001, n_leaders_for_ensemble=1,
    n_estimators_for_pred_interval=1, n_jobs=1,
)


def _ws(name, *args, **kwargs):
    from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers

    return lambda: getattr(window_shapers, name)(*args, **kwargs)


def _make(module, name, *args, **kwargs):
    def make():
        return getattr(importlib.import_module(f"{PACKAGE}.{module}"), name)(*args, **kwargs)

    return make


def _default(key):
    """The default instance of the class of that key, built when a test runs."""
    module, _, name = key.rpartition(".")
    factory = _make(module, name)
    factory.default_key = key
    return factory


# Classes whose full suite takes tens of seconds (neighbourhoods, ensembles, statistical
# models fitted per column).
SLOW = (
    "deps.vorn.anomaly_detection.algorithms.outlier_committee.OutlierCommittee",
    "deps.vorn.time_series.models.arima.ARIMAModel",
    "deps.vorn.time_series.models.sarima.SARIMAModel",
    "deps.vorn.anomaly_detection.detector_adapter.DetectorAdapter",
    "deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier",
    "deps.vorn.anomaly_detection.algorithms.lof_closest_point.LOFClosestPointAnomalyModel",
    "deps.vorn.anomaly_detection.algorithms.oob.OOB",
    "deps.vorn.anomaly_detection.algorithms.closest_point.ClosestPointAnomalyModel",
    "deps.vorn.anomaly_detection.rolling_refit_detector.RollingRefitDetector",
    "deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly.NSA",
    "deps.vorn.anomaly_detection.algorithms.gmm_outlier.GMMOutlier",
    "deps.vorn.anomaly_detection.algorithms.density_score.ExtendedLocalOutlierFactor",
    "deps.vorn.anomaly_detection.algorithms.extended_mincovdet.MinCovDet",
    "transforms.imputers.predictive",
    "transforms.imputers.unrolled_stepwise",
    "transforms.imputers.truncated_svd",
    "transforms.imputers.kernel_pca",
    "vorn.imputers.learned_gap_filler.LearnedGapFiller",
    "vorn.imputers.lag_window_fillers.UnrolledStepwiseImputer",
    "vorn.imputers.low_rank_fillers.KernelPCAImputer",
)

# Instances of classes that need arguments, given scikit-learn's full checks: label -> factory.
# The label is the class key (module path below the package, then the class name).
FIXTURES = {
    "deps.vorn.feature_engineering.model_based_feature_generator.ModelbasedFeatureGenerator":
        _make("deps.vorn.feature_engineering.model_based_feature_generator",
              "ModelbasedFeatureGenerator", LinearRegression()),
    "vorn.estimators.regression.bagged_intervals.PredictiveUncertaintyEstimator":
        _make("vorn.estimators.regression.bagged_intervals", "PredictiveUncertaintyEstimator",
              [LinearRegression()], 3, "mean", True, 1.0),
    "vorn.estimators.regression.meta_learner.StackRegressor":
        _make("vorn.estimators.regression.meta_learner", "StackRegressor",
              [LinearRegression()], LinearRegression()),
    "vorn.estimators.time_series.models.CurveDeviationPredictor.FourierTermEstimator":
        _make("vorn.estimators.time_series.models.CurveDeviationPredictor",
              "FourierTermEstimator", 12),
    "deps.pavi.ml.delta_scaling.DeltaScalingEstimator":
        _make("deps.pavi.ml.delta_scaling", "DeltaScalingEstimator", LinearRegression()),
}

_WINDOWS = "vorn.transformers.preprocessing.window_shapers"
_ENSEMBLES = "vorn.estimators.time_series.models.window_ensembles"

_BELCAR = "anomaly_detection.estimators.belcar_ts"

# The ready-made anomaly pipelines of modules that load Spark's Python package (no cluster is
# started): built when their test runs; they get the non-fitting checks (a default fit searches
# its windows for minutes).
LAZY_CASES = {
    f"{_BELCAR}.{module}.{name}": _lazy(f"{_BELCAR}.{module}", name)
    for module, name in (
        ("coupling_detector._sparse_link_alarm", "SparseLinkAlarm"),
        ("coupling_detector._univariate_sparse_link_alarm", "UnivariateSparseLinkAlarm"),
        ("residual_detector._boosted_alarm", "BoostedAlarm"),
        ("residual_detector._bootstrap_alarm", "BootstrapAlarm"),
        ("residual_detector._curve_deviation_predictor_ad", "CurveDeviationPredictorAD"),
        ("residual_detector._mcurve_deviation_predictor_ad", "MCurveDeviationPredictorAD"),
        ("residual_detector._tree_vote_alarm", "TreeVoteAlarm"),
        ("span_detector._broad_span_boundary", "BroadSpanBoundary"),
        ("span_detector._extended_span_outlier_trees", "ExtendedSpanOutlierTrees"),
        ("span_detector._extended_span_outlier_trees", "DSExtendedSpanOutlierTrees"),
        ("span_detector._span_sequence_trees", "WindowedTSIsolationForest"),
        ("span_detector._window_estimators", "SpanNeighborDensity"),
        ("span_detector._window_estimators", "SpanSubspaceFit"),
        ("span_detector._window_estimators", "SpanProximity"),
        ("span_detector._window_estimators", "SpanOutlierTrees"),
    )
}


# Classes that get only CORE_CHECKS: label -> factory (the class itself when it constructs
# without arguments).
# Classes with `transform` whose bases give no transformer tags (their documented bases put
# TransformerMixin after BaseEstimator, or leave it out): scikit-learn cannot generate their
# checks, so CORE_CHECKS are called one by one.
UNTAGGED_TRANSFORMERS = (
    *(f"deps.vorn.preprocessing.transformer.{name}" for name in (
        "Anscombe", "DualTransformer", "Fisher", "Log", "MeanDivision", "MeanDivisionLog",
        "MeanSubtraction", "MeanSubtractionLog", "MinMaxXYScaler", "Reciprocal", "SoftPlus",
        "Sqrt", "StandardXYScaler", "TSMinMaxScaler", "TSStandardScaler",
        "TargetColumnsSelector")),
    *(f"sklearn.small_data_local_scaler_transformers.{name}" for name in (
        "LocalScaler", "WindowLocalScalerMTS", "WindowLocalScalerUTS", "WindowTransformerMTS")),
    "sklearn.cached_lag_builders.SmallDataWindowExogenousTransformer",
    "sklearn.cached_lag_builders.SmallDataWindowTransformer",
)

CORE_CASES = {
    **{key: _default(key) for key in SLOW + UNTAGGED_TRANSFORMERS},
    "deps.vorn.preprocessing.transformer.XYScaler":
        _make("deps.vorn.preprocessing.transformer", "XYScaler", StandardScaler()),
    "sklearn.cached_lag_builders.SmallDataWindowTargetTransformer":
        _make("sklearn.cached_lag_builders", "SmallDataWindowTargetTransformer", 1),
    "sklearn.small_data_local_scaler_transformers.LocalScalerMTS":
        _make("sklearn.small_data_local_scaler_transformers", "LocalScalerMTS",
              lookback_window=3),

    # the window transformers of one series: (X, y) pairs, one row per window
    **{
        f"{_WINDOWS}.{name}": _ws(name, [0], [0])
        for name in (
            "TimeTensorTransformer", "Flatten", "LocalizedFlatten", "NormalizedFlatten",
            "DifferenceFlatten", "DifferenceNormalizedFlatten", "DifferenceFlattenX",
            "LocalizedFlattenX", "NormalizedFlattenX", "BandStatistics", "FFTFeatures",
            "SummaryStatistics", "AdvancedSummaryStatistics", "HigherOrderStatistics",
            "TimeSeriesFeatureUnion", "RandomTimeTensorTransformer", "RandomTimeSeriesFeatures",
        )
    },
    f"{_WINDOWS}.customTimeSeriesFeatures":
        _ws("customTimeSeriesFeatures", [0], [0], ["abs_energy"], None),
    f"{_ENSEMBLES}.VORNTimeSeriesEstimator": lambda: _make(
        _ENSEMBLES, "VORNTimeSeriesEstimator",
        [("window", _ws("Flatten", [0], [0])()), ("lr", LinearRegression())], [0], [0])(),
    # searches: a plan of one candidate
    "vorn.joint_optimizers.auto.leader_search.LeaderSearch": _make(
        "vorn.joint_optimizers.auto.leader_search", "LeaderSearch", stages=_regression_plan(),
        execution_platform="single_node_random_search", **_search()),
    "vorn.estimators.regression.auto_leader_blend.LeaderBlend": _make(
        "vorn.estimators.regression.auto_leader_blend", "LeaderBlend",
        stages=_regression_plan(), execution_platform="single_node_random_search",
        n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1, **_search()),
}

def _identity(X):
    return X


def _steps():
    return [("model", LinearRegression())]


# Classes that get only NON_FITTING_CHECKS besides the default-constructible classes of the
# modules in deferred_stack_modules(): label -> factory. Pipelines of the caller's steps and
# searches over the caller's columns.
# Bases whose fit needs what a subclass supplies, and classes whose default instance lacks the
# component that fit requires (and says so).
UNFIT_BY_DEFAULT = (
    "anomaly_detection.estimators.belcar_ts._pipeline_base.PipelineBase",
    "deps.pavi.ml.causal_modeling.algorithms.estimators.CausalityEstimator",
    "deps.vorn.anomaly_detection.algorithms._outlier_base.ThresholdedDetector",
    "deps.vorn.anomaly_detection.algorithms._pca_scores.PCAScores",
    "deps.vorn.auto._label_search.LabelSearch",
    "vorn.imputers.base.DecompositionImputer",
    "vorn.imputers.base.FlattenImputer",
    "deps.vorn.classification.sampler_based_imbalanced_classifier.ImbalancedClassifier",
    "sklearn.lagged_response_regressors.LaggedGoalLearner",
    "sklearn.per_target_adapter.LaggedColumnLearner",
)

NON_FITTING = {
    **{key: _default(key) for key in UNFIT_BY_DEFAULT},
    **LAZY_CASES,
    # a fit searches pipelines for tens of seconds on scikit-learn's data, even with these plans
    f"{_ENSEMBLES}.UnrolledBlender": _make(_ENSEMBLES, "UnrolledBlender", [0], [0], 4, 1,
                                           **_BLENDER),
    f"{_ENSEMBLES}.DifferenceUnrolledBlender": _make(
        _ENSEMBLES, "DifferenceUnrolledBlender", [0], [0], 4, 1, **_BLENDER),
    f"{_ENSEMBLES}.LocalizedUnrolledBlender": _make(
        _ENSEMBLES, "LocalizedUnrolledBlender", [0], [0], 4, 1, **_BLENDER),
    "deps.vorn.auto.auto_classification.AutoClassification": _make(
        "deps.vorn.auto.auto_classification", "AutoClassification",
        stages=_classification_plan(), **_search()),
    "deps.vorn.auto.auto_imbalanced_classification.AutoImbalancedClassification": _make(
        "deps.vorn.auto.auto_imbalanced_classification", "AutoImbalancedClassification",
        stages=_classification_plan(), **_search()),
    **{
        f"{module}.{name}": _make(module, name, _steps())
        for module, name in (
            ("_platform.tavo.operators", "OperatorPipeline"),
            ("deps.vorn.pipeline.label_mapping_chain", "TransformedTarget"),
            ("deps.vorn.time_series.pipeline._classifier", "Classifier"),
            ("deps.vorn.time_series.pipeline._coupling_detector", "CouplingDetector"),
            ("deps.vorn.time_series.pipeline._echo_detector", "EchoDetector"),
            ("deps.vorn.time_series.pipeline._ensemble_detector", "EnsembleDetector"),
            ("deps.vorn.time_series.pipeline._forecaster", "Forecaster"),
            ("deps.vorn.time_series.pipeline._residual_detector", "ResidualDetector"),
            ("deps.vorn.time_series.pipeline._span_detector", "SpanDetector"),
            ("deps.vorn.time_series.utils.extended_span_detector", "ExtendedSpanDetector"),
            ("sklearn.quilta_forecast_chain", "QuiltaForecastChain"),
            ("utils.forecast_chain", "ForecastChain"),
        )
    },
    "deps.vorn.preprocessing.ts_column_transformer.TSColumnTransformer": _make(
        "deps.vorn.preprocessing.ts_column_transformer", "TSColumnTransformer",
        [("scale", StandardScaler(), [0])]),
    **{
        f"deps.vorn.pipeline.{module}.{name}": _make(f"deps.vorn.pipeline.{module}", name,
                                                     [0], [0], lookback_win=3, pred_win=1)
        for module, name in (
            ("sequence_forecast", "SequenceForecastPipeline"),
            ("sequence_labeler", "TimeSeriesClassificationPipeline"),
            ("signal_outlier", "SignalOutlier"),
        )
    },
    "deps.vorn.utils.callable_model.CallableModel": _make(
        "deps.vorn.utils.callable_model", "CallableModel", _identity),
    "deps.vorn.utils.callable_model.TransformerPipelineDeployer": _make(
        "deps.vorn.utils.callable_model", "TransformerPipelineDeployer",
        Pipeline([("scale", StandardScaler())])),
    "deps.vorn.utils.indicator_origin.IndicatorOrigin": _make(
        "deps.vorn.utils.indicator_origin", "IndicatorOrigin", ["a", "b"]),
}

# Classes that are not checked here: class key -> reason.
EXCLUDED = {
    "deps.pavi.ml.causal_modeling.algorithms.parent_search.mmpcBase":
        "the causal-discovery engine binds its data set at construction; MMPC is its estimator",
    "deps.pavi.ml.dl.RecurrentForecaster.RecurrentForecaster":
        "a network built for one series shape (five required arguments); networks are trained "
        "in child interpreters only",
    **{
        f"anomaly_detection.estimators.belcar_ts.{base}": "a base of the ready-made anomaly "
        "pipelines below it, which are checked"
        for base in ("residual_detector._base.Base", "span_detector._base.Base",
                     "span_detector._base.ExtendedBase")
    },
    "deps.pavi.ml.causal_modeling.algorithms.sru.SRU":
        "a recurrent-unit network built for one data shape (node and feature counts); "
        "networks are trained in child interpreters only",
    "deps.vorn.pipeline.breakdown_warning.BreakdownWarningPipeline":
        "a search over the caller's asset, sensor and failure columns (nine required arguments)",
}


def _failing(label, checks):
    return {(label, check): reason for check, reason in checks.items()}


# (label, check name) -> reason. Each remaining deviation is listed once; the reason starts with
# what the check exercises and quotes the class's answer.
EXPECTED_FAILURES = {
    **_failing("_platform.tavo.operators.OperatorPipeline", {
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `decision_function` before fit. Either ca",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.coupling_detector._univariate_sparse_link_alarm.UnivariateSparseLinkAlarm", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: SparseLinkAlarm.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'UnivariateSparseLinkAlarm' is of type list which is not allowe",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.residual_detector._boosted_alarm.BoostedAlarm", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: object of type 'int' has no len()",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'BoostedAlarm' is of type list which is not allowed. 'steps' mu",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.residual_detector._bootstrap_alarm.BootstrapAlarm", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'BootstrapAlarm' is of type list which is not allowed. 'steps' ",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.residual_detector._curve_deviation_predictor_ad.CurveDeviationPredictorAD", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'CurveDeviationPredictorAD' is of type list which is not allowe",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.residual_detector._mcurve_deviation_predictor_ad.MCurveDeviationPredictorAD", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'MCurveDeviationPredictorAD' is of type list which is not allow",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.residual_detector._tree_vote_alarm.TreeVoteAlarm", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'TreeVoteAlarm' is of type list which is not allowed. 'steps' m",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.span_detector._broad_span_boundary.BroadSpanBoundary", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'BroadSpanBoundary' is of type list which is not allowed. 'step",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.span_detector._extended_span_outlier_trees.DSExtendedSpanOutlierTrees", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'DSExtendedSpanOutlierTrees' is of type list which is not allow",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.span_detector._extended_span_outlier_trees.ExtendedSpanOutlierTrees", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'ExtendedSpanOutlierTrees' is of type list which is not allowed",
    }),
    **_failing("anomaly_detection.estimators.belcar_ts.span_detector._span_sequence_trees.WindowedTSIsolationForest", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: Base.__init__() got an unexpected keyword argument 'kwargs'",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'steps' of estimator 'WindowedTSIsolationForest' is of type list which is not allowe",
    }),
    **_failing("anomaly_detection.estimators.tessmar.band_excursion_alarm.PointwiseBoundedAnomalyDetector", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: can only concatenate str (not 'int') to str",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator PointwiseBoundedAnomalyDetector doesn't seem to fail gracefully on sparse data: erro",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator PointwiseBoundedAnomalyDetector doesn't seem to fail gracefully on sparse data: erro",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator PointwiseBoundedAnomalyDetector doesn't check for NaN and inf in fit.",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator PointwiseBoundedAnomalyDetector should not set any attribute apart from parameters d",
    }),
    **_failing("anomaly_detection.estimators.tessmar.interval_breach_detector.PointwiseBoundedForecastingDetector", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: can only concatenate str (not 'int') to str",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator PointwiseBoundedForecastingDetector doesn't seem to fail gracefully on sparse data: ",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator PointwiseBoundedForecastingDetector doesn't seem to fail gracefully on sparse data: ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator PointwiseBoundedForecastingDetector doesn't check for NaN and inf in fit.",
        "check_methods_sample_order_invariance": "rows read as one series: the forecast bounds follow the rows in time order, so shuffled rows give other labels unless the random data h",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator PointwiseBoundedForecastingDetector should not set any attribute apart from paramete",
    }),
    **_failing("anomaly_detection.estimators.tessmar.sliding_error_detector.WindowedResidualAnomalyDetector", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: can only concatenate str (not 'int') to str",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator WindowedResidualAnomalyDetector doesn't seem to fail gracefully on sparse data: erro",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator WindowedResidualAnomalyDetector doesn't seem to fail gracefully on sparse data: erro",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator WindowedResidualAnomalyDetector doesn't check for NaN and inf in fit.",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator WindowedResidualAnomalyDetector should not set any attribute apart from parameters d",
    }),
    **_failing("deps.pavi.ml.causal_modeling.algorithms.MMPC.MMPC", {
        "check_complex_data": "dtypes: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_dict_unchanged": "parameters and fit side effects: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_dont_overwrite_parameters": "parameters and fit side effects: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_dtype_object": "dtypes: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator MMPC doesn't seem to fail gracefully on sparse data: error message should state expl",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator MMPC doesn't seem to fail gracefully on sparse data: error message should state expl",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator MMPC raised an exception. The estimator failed when fitted on sparse data in accorda",
        "check_estimators_dtypes": "dtypes: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator MMPC does not raise a ValueError when an empty data is used to train. Perhaps us",
        "check_estimators_fit_returns_self": "fit and score calls: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator MMPC doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_estimators_pickle": "pickling and array layouts: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_f_contiguous_array_estimator": "pickling and array layouts: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_fit2d_1feature": "a single row or column: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_fit2d_1sample": "a single row or column: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_fit2d_predict1d": "1-D input: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_fit_check_is_fitted": "fitted state: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_fit_score_takes_y": "fit and score calls: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_methods_sample_order_invariance": "rows read as one series: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_methods_subset_invariance": "rows read as one series: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_n_features_in": "n_features_in_: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_n_features_in_after_fitting": "n_features_in_: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_pipeline_consistency": "fit and score calls: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'MMPC' raised TypeError unexpectedly. This happens when passing negative input value",
        "check_readonly_memmap_input": "pickling and array layouts: TypeError: MMPC.fit(data, cond_ind_test=None, ...) takes no target y: cond_ind_test must be a conditional-inde",
    }),
    **_failing("deps.pavi.ml.causal_modeling.algorithms.contagion.ContagionNh", {
        "check_complex_data": "dtypes: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_dict_unchanged": "parameters and fit side effects: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_dont_overwrite_parameters": "parameters and fit side effects: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_dtype_object": "dtypes: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator ContagionNh doesn't seem to fail gracefully on sparse data: error message should sta",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator ContagionNh doesn't seem to fail gracefully on sparse data: error message should sta",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator ContagionNh raised an exception. The estimator failed when fitted on sparse data in ",
        "check_estimators_dtypes": "dtypes: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator ContagionNh does not raise a ValueError when an empty data is used to train. Per",
        "check_estimators_fit_returns_self": "fit and score calls: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator ContagionNh doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_estimators_pickle": "pickling and array layouts: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_f_contiguous_array_estimator": "pickling and array layouts: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit1d": "1-D input: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit2d_1feature": "a single row or column: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit2d_1sample": "a single row or column: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit2d_predict1d": "1-D input: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit_check_is_fitted": "fitted state: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_fit_score_takes_y": "fit and score calls: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_methods_sample_order_invariance": "rows read as one series: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_methods_subset_invariance": "rows read as one series: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_n_features_in": "n_features_in_: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_n_features_in_after_fitting": "n_features_in_: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator ContagionNh should not set any attribute apart from parameters during init. Found at",
        "check_pipeline_consistency": "fit and score calls: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'ContagionNh' raised TypeError unexpectedly. This happens when passing negative inpu",
        "check_readonly_memmap_input": "pickling and array layouts: TypeError: ts_column must be the position of the timestamps among the columns of a 2-d array (an integer such ",
    }),
    **_failing("deps.pavi.ml.causal_modeling.algorithms.estimators.CausalityEstimator", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: Invalid parameter 'argv' for estimator CausalityEstimator(). Valid parameters are: [].",
    }),
    **_failing("deps.pavi.ml.delta_scaling.DeltaScalingEstimator", {
        "check_complex_data": "dtypes: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_dict_unchanged": "parameters and fit side effects: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_dont_overwrite_parameters": "parameters and fit side effects: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_dtype_object": "dtypes: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator DeltaScalingEstimator doesn't seem to fail gracefully on sparse data: error message ",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator DeltaScalingEstimator doesn't seem to fail gracefully on sparse data: error message ",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator DeltaScalingEstimator raised an exception. The estimator failed when fitted on spars",
        "check_estimators_dtypes": "dtypes: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator DeltaScalingEstimator does not raise a ValueError when an empty data is used to ",
        "check_estimators_fit_returns_self": "fit and score calls: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator DeltaScalingEstimator doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_pickle": "pickling and array layouts: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `predict` before fit. Either call `check_",
        "check_f_contiguous_array_estimator": "pickling and array layouts: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit1d": "1-D input: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit2d_1feature": "a single row or column: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit2d_1sample": "a single row or column: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit2d_predict1d": "1-D input: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit_check_is_fitted": "fitted state: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_fit_score_takes_y": "fit and score calls: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_methods_sample_order_invariance": "rows read as one series: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_methods_subset_invariance": "rows read as one series: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_n_features_in": "n_features_in_: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_n_features_in_after_fitting": "n_features_in_: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_pipeline_consistency": "fit and score calls: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'DeltaScalingEstimator' raised TypeError unexpectedly. This happens when passing neg",
        "check_readonly_memmap_input": "pickling and array layouts: TypeError: DeltaScalingEstimator.fit() takes 2 positional arguments but 3 were given",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.anomaly_pca.AnomalyPCA", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA", {
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.cusum.CUSUM", {
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.density_tuner.DensityTuner", {
        "check_classifier_data_not_an_array": "detector with classifier bases: TypeError: object of type '_NotAnArray' has no len()",
        "check_classifiers_classes": "detector with classifier bases: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_classifiers_one_label": "dtypes: AssertionError: Classifier can't train when only one class is present.",
        "check_classifiers_regression_target": "detector with classifier bases: AssertionError: When a classifier is passed a continuous target, it should raise a ValueError with a message c",
        "check_classifiers_train": "detector with classifier bases: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 200 rows of X makes 0 row(s) in each o",
        "check_complex_data": "dtypes: AssertionError: The error message should contain one of the following patterns:",
        "check_dict_unchanged": "parameters and fit side effects: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_dont_overwrite_parameters": "parameters and fit side effects: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_dtype_object": "dtypes: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 56 rows of X makes 0 row(s) in each of",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator DensityTuner doesn't seem to fail gracefully on sparse data: error message should st",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator DensityTuner doesn't seem to fail gracefully on sparse data: error message should st",
        "check_estimators_dtypes": "dtypes: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The error message should contain one of the following patterns:",
        "check_estimators_fit_returns_self": "fit and score calls: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 21 rows of X makes 0 row(s) in each of",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator DensityTuner doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 21 rows of X makes 0 row(s) in each of",
        "check_estimators_pickle": "pickling and array layouts: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 30 rows of X makes 0 row(s) in each of",
        "check_f_contiguous_array_estimator": "pickling and array layouts: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_fit2d_1feature": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_predict1d": "1-D input: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_fit_check_is_fitted": "fitted state: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 100 rows of X makes 0 row(s) in each o",
        "check_fit_idempotent": "parameters and fit side effects: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 80 rows of X makes 0 row(s) in each of",
        "check_fit_score_takes_y": "fit and score calls: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 30 rows of X makes 0 row(s) in each of",
        "check_methods_sample_order_invariance": "rows read as one series: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_methods_subset_invariance": "rows read as one series: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 20 rows of X makes 0 row(s) in each of",
        "check_mixin_order": "base order: the documented bases of this class put the mixin after BaseEstimator, so its type tags stay unset",
        "check_n_features_in": "n_features_in_: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 100 rows of X makes 0 row(s) in each o",
        "check_n_features_in_after_fitting": "n_features_in_: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 15 rows of X makes 0 row(s) in each of",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_estimator' of estimator 'DensityTuner' is of type ExtendedLocalOutlierFactor w",
        "check_pipeline_consistency": "fit and score calls: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 30 rows of X makes 0 row(s) in each of",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'DensityTuner' raised _TooFewRows unexpectedly. This happens when passing negative i",
        "check_readonly_memmap_input": "pickling and array layouts: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 21 rows of X makes 0 row(s) in each of",
        "check_supervised_y_2d": "detector with classifier bases: _TooFewRows: There are no enough samples for cv: contamination 0.001 of 30 rows of X makes 0 row(s) in each of",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.lof_closest_point.LOFClosestPointAnomalyModel", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LOFClosestPointAnomalyModel should not set any attribute apart from parameters durin",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.mSSA.Mssa", {
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.newton_precision.GraphQUIC", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.pca_q.AnomalyPCA_Q", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.penalized_precision.PenalizedPrecision", {
        "check_complex_data": "dtypes: Exception: Error while training PenalizedPrecision",
        "check_dtype_object": "dtypes: Exception: Error while training PenalizedPrecision",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator PenalizedPrecision doesn't seem to fail gracefully on sparse data: error message sho",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator PenalizedPrecision doesn't seem to fail gracefully on sparse data: error message sho",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator PenalizedPrecision raised an exception. The estimator failed when fitted on sparse d",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator PenalizedPrecision does not raise a ValueError when an empty data is used to tra",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator PenalizedPrecision doesn't check for NaN and inf in fit.",
        "check_fit1d": "1-D input: Exception: Error while training PenalizedPrecision",
        "check_fit2d_1feature": "a single row or column: Exception: Error while training PenalizedPrecision",
        "check_fit2d_1sample": "a single row or column: Exception: Error while training PenalizedPrecision",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.sparse_structure_learning.SparseStructureLearning", {
        "check_fit2d_1feature": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.sparsity_projection.GraphPgscps", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
    }),
    **_failing("deps.vorn.anomaly_detection.algorithms.squared_distance_test.HotellingT2", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_dtype_object": "dtypes: AttributeError: 'float' object has no attribute 'shape'",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator HotellingT2 doesn't seem to fail gracefully on sparse data: error message should sta",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator HotellingT2 doesn't seem to fail gracefully on sparse data: error message should sta",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator HotellingT2 raised an exception. The estimator failed when fitted on sparse data in ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator HotellingT2 does not raise a ValueError when an empty data is used to train. Per",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator HotellingT2 doesn't check for NaN and inf in fit.",
        "check_fit1d": "1-D input: IndexError: tuple index out of range",
        "check_fit2d_predict1d": "1-D input: IndexError: tuple index out of range",
        "check_fit_score_takes_y": "fit and score calls: AttributeError: 'HotellingT2' object has no attribute 'transform'",
        "check_methods_sample_order_invariance": "rows read as one series: TypeError: 'float' object is not subscriptable",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_mixin_order": "base order: the documented bases of this class put the mixin after BaseEstimator, so its type tags stay unset",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `HotellingT2.predict()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator HotellingT2 should not set any attribute apart from parameters during init. Found at",
        "check_pipeline_consistency": "fit and score calls: AttributeError: 'HotellingT2' object has no attribute 'transform'",
    }),
    **_failing("deps.vorn.anomaly_detection.dependency_network_detector.GaussianGraphicalModel", {
        "check_complex_data": "dtypes: TypeError: expected real numbers, got elements of type complex128",
        "check_dict_unchanged": "parameters and fit side effects: Exception: Sliding Window should be less than the number of samples",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: AttributeError: 'int' object has no attribute 'set_params'",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator GaussianGraphicalModel doesn't seem to fail gracefully on sparse data: error message",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator GaussianGraphicalModel doesn't seem to fail gracefully on sparse data: error message",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator GaussianGraphicalModel raised an exception. The estimator failed when fitted on spar",
        "check_estimators_dtypes": "dtypes: Exception: Sliding Window should be less than the number of samples",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator GaussianGraphicalModel does not raise a ValueError when an empty data is used to",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator GaussianGraphicalModel doesn't check for NaN and inf in fit.",
        "check_estimators_pickle": "pickling and array layouts: Exception: Sliding Window should be less than the number of samples",
        "check_f_contiguous_array_estimator": "pickling and array layouts: Exception: Sliding Window should be less than the number of samples",
        "check_fit1d": "1-D input: Exception: Error while fitting covariance instance.",
        "check_fit2d_1feature": "a single row or column: Exception: Error while fitting covariance instance.",
        "check_fit2d_1sample": "a single row or column: Exception: Error while fitting covariance instance.",
        "check_fit2d_predict1d": "1-D input: AssertionError: The error message should contain one of the following patterns:",
        "check_fit_idempotent": "parameters and fit side effects: Exception: Sliding Window should be less than the number of samples",
        "check_fit_score_takes_y": "fit and score calls: Exception: Sliding Window should be less than the number of samples",
        "check_methods_sample_order_invariance": "rows read as one series: Exception: Sliding Window should be less than the number of samples",
        "check_methods_subset_invariance": "rows read as one series: Exception: Sliding Window should be less than the number of samples",
        "check_mixin_order": "base order: the documented bases of this class put the mixin after BaseEstimator, so its type tags stay unset",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator GaussianGraphicalModel should not set any attribute apart from parameters during ini",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_learner' of estimator 'GaussianGraphicalModel' is of type PenalizedPrecision w",
        "check_pipeline_consistency": "fit and score calls: Exception: Sliding Window should be less than the number of samples",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("deps.vorn.anomaly_detection.detector_adapter.DetectorAdapter", {
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator DetectorAdapter should not change or mutate  the parameter base_learner from Isolati",
        "check_fit_idempotent": "parameters and fit side effects: the default base learner, IsolationForest(), is unseeded and the adapter has no random_state to seed it: two f",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator DetectorAdapter should not set any attribute apart from parameters during init. Foun",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("deps.vorn.anomaly_detection.quantile_calibration.QuantileCalibration2Prob", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_dont_overwrite_parameters": "parameters and fit side effects: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_dtype_object": "dtypes: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator QuantileCalibration2Prob doesn't seem to fail gracefully on sparse data: error messa",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator QuantileCalibration2Prob doesn't seem to fail gracefully on sparse data: error messa",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator QuantileCalibration2Prob raised an exception. The estimator failed when fitted on sp",
        "check_estimators_dtypes": "dtypes: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The error message should contain one of the following patterns:",
        "check_estimators_fit_returns_self": "fit and score calls: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator QuantileCalibration2Prob doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_estimators_pickle": "pickling and array layouts: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_f_contiguous_array_estimator": "pickling and array layouts: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_predict1d": "1-D input: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_fit_check_is_fitted": "fitted state: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_fit_score_takes_y": "fit and score calls: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_methods_sample_order_invariance": "rows read as one series: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_methods_subset_invariance": "rows read as one series: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_n_features_in": "n_features_in_: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_n_features_in_after_fitting": "n_features_in_: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_pipeline_consistency": "fit and score calls: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'QuantileCalibration2Prob' raised ValueError unexpectedly. This happens when passing",
        "check_readonly_memmap_input": "pickling and array layouts: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_transformer_data_not_an_array": "transformer contract: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_transformer_general": "transformer contract: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
        "check_transformer_preserve_dtypes": "dtypes: ValueError: QuantileCalibration2Prob.fit: s_healthy must be a one-dimensional array of anomaly scores (one per",
    }),
    **_failing("deps.vorn.anomaly_detection.quantile_calibration.VanillaAnomalyScore2Prob", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator VanillaAnomalyScore2Prob didn't fail when fitted on sparse data but should have acco",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator VanillaAnomalyScore2Prob does not raise a ValueError when an empty data is used ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator VanillaAnomalyScore2Prob doesn't check for NaN and inf in fit.",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `VanillaAnomalyScore2Prob.transform()` does not check for consistency between input number",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: Don't want to call array_function shape!",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.anomaly_detection.rolling_refit_detector.RollingRefitDetector", {
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `predict` before fit. Either call `check_",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("deps.vorn.auto._label_search.LabelSearch", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: LabelSearch got unexpected keyword arguments: kwarg",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LabelSearch should not set any attribute apart from parameters during init. Found at",
    }),
    **_failing("deps.vorn.auto.auto_classification.AutoClassification", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: AutoClassification got unexpected keyword arguments: kwarg",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator AutoClassification should not set any attribute apart from parameters during init. F",
    }),
    **_failing("deps.vorn.auto.auto_imbalanced_classification.AutoImbalancedClassification", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: AutoImbalancedClassification got unexpected keyword arguments: kwarg",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator AutoImbalancedClassification should not set any attribute apart from parameters duri",
    }),
    **_failing("deps.vorn.deep_learning._base.KerasNet", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.autoencoder.CNNAutoEncoder", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.autoencoder.DNNAutoEncoder", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.autoencoder.DNNVariationalAutoEncoder", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.autoencoder.Seq2SeqAutoEncoder", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.DNNRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.DeepCNNRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.DeepDNNRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.DeepLSTMRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.SeriesNetRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.SimpleCNNRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.SimpleLSTMRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.deep_learning.regressor.WaveNetRegressor", {
        "check_estimator_tags_renamed": "scikit-learn check: the scikeras wrapper defines _more_tags, not __sklearn_tags__",
        "check_mixin_order": "base order: the scikeras wrapper puts its regressor mixin after the estimator base",
    }),
    **_failing("deps.vorn.feature_engineering.model_based_feature_generator.ModelbasedFeatureGenerator", {
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator ModelbasedFeatureGenerator didn't fail when fitted on sparse data but should have ac",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: Don't want to call array_function ndim!",
    }),
    **_failing("deps.vorn.feature_engineering.timeseries.episode_feature_extractor.TSFreshFeatureExtractor", {
        "check_complex_data": "dtypes: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_dict_unchanged": "parameters and fit side effects: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_dont_overwrite_parameters": "parameters and fit side effects: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_dtype_object": "dtypes: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator TSFreshFeatureExtractor doesn't seem to fail gracefully on sparse data: error messag",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator TSFreshFeatureExtractor doesn't seem to fail gracefully on sparse data: error messag",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator TSFreshFeatureExtractor raised an exception. The estimator failed when fitted on spa",
        "check_estimators_dtypes": "dtypes: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator TSFreshFeatureExtractor does not raise a ValueError when an empty data is used t",
        "check_estimators_fit_returns_self": "fit and score calls: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator TSFreshFeatureExtractor doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_estimators_pickle": "pickling and array layouts: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_f_contiguous_array_estimator": "pickling and array layouts: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit1d": "1-D input: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit2d_1feature": "a single row or column: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit2d_1sample": "a single row or column: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit2d_predict1d": "1-D input: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit_check_is_fitted": "fitted state: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_fit_score_takes_y": "fit and score calls: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_methods_sample_order_invariance": "rows read as one series: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_methods_subset_invariance": "rows read as one series: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_n_features_in": "n_features_in_: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_n_features_in_after_fitting": "n_features_in_: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_pipeline_consistency": "fit and score calls: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'TSFreshFeatureExtractor' raised TypeError unexpectedly. This happens when passing n",
        "check_readonly_memmap_input": "pickling and array layouts: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_transformer_general": "transformer contract: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_transformer_preserve_dtypes": "dtypes: TypeError: the episodes must be a DataFrame with the columns 'episode_id' and 'episode_data'",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer TSFreshFeatureExtractor does not raise an error when transform is cal",
    }),
    **_failing("deps.vorn.pipeline.model_search.ModelSearch", {
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator ModelSearch should not set any attribute apart from parameters during init. Found at",
    }),
    **_failing("deps.vorn.pipeline.outlier_search.OutlierSearch", {
        "check_complex_data": "dtypes: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_dict_unchanged": "parameters and fit side effects: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_dtype_object": "dtypes: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator OutlierSearch doesn't seem to fail gracefully on sparse data: error message should s",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator OutlierSearch doesn't seem to fail gracefully on sparse data: error message should s",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator OutlierSearch raised an exception. The estimator failed when fitted on sparse data i",
        "check_estimators_dtypes": "dtypes: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator OutlierSearch does not raise a ValueError when an empty data is used to train. P",
        "check_estimators_fit_returns_self": "fit and score calls: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator OutlierSearch doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_estimators_pickle": "pickling and array layouts: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_f_contiguous_array_estimator": "pickling and array layouts: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit1d": "1-D input: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit2d_1feature": "a single row or column: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit2d_1sample": "a single row or column: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit2d_predict1d": "1-D input: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit_check_is_fitted": "fitted state: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_fit_score_takes_y": "fit and score calls: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_methods_sample_order_invariance": "rows read as one series: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_methods_subset_invariance": "rows read as one series: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_n_features_in": "n_features_in_: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_n_features_in_after_fitting": "n_features_in_: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator OutlierSearch should not set any attribute apart from parameters during init. Found ",
        "check_pipeline_consistency": "fit and score calls: Exception: fit should be a called only if best_estimator is initialized or generated.",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'OutlierSearch' raised Exception unexpectedly. This happens when passing negative in",
        "check_readonly_memmap_input": "pickling and array layouts: Exception: fit should be a called only if best_estimator is initialized or generated.",
    }),
    **_failing("deps.vorn.pipeline.sequence_forecast.SequenceForecastPipeline", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: Exception: prediction window should be integer",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator SequenceForecastPipeline should not set any attribute apart from parameters during i",
        "check_parameters_default_constructible": "scikit-learn check: Exception: prediction window should be integer",
        "check_transformers_unfitted": "fitted state: Exception: prediction window should be integer",
    }),
    **_failing("deps.vorn.pipeline.sequence_labeler.TimeSeriesClassificationPipeline", {
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator TimeSeriesClassificationPipeline should not set any attribute apart from parameters ",
    }),
    **_failing("deps.vorn.pipeline.signal_outlier.SignalOutlier", {
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator SignalOutlier should not set any attribute apart from parameters during init. Found ",
    }),
    **_failing("deps.vorn.preprocessing.transformer.Anscombe", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: Anscombe passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer Anscombe does not raise an error when transform is called. Perhaps us",
    }),
    **_failing("deps.vorn.preprocessing.transformer.DataStationarizer", {
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator DataStationarizer doesn't seem to fail gracefully on sparse data: error message shou",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator DataStationarizer doesn't seem to fail gracefully on sparse data: error message shou",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator DataStationarizer raised an exception. The estimator failed when fitted on sparse da",
        "check_estimators_empty_data_messages": "empty input: IndexError: index 0 is out of bounds for axis 1 with size 0",
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `DataStationarizer.transform()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'feature_columns' of estimator 'DataStationarizer' is of type list which is not allo",
        "check_transformer_data_not_an_array": "transformer contract: AssertionError",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.preprocessing.transformer.DualTransformer", {
        "check_fit_check_is_fitted": "fitted state: NotFittedError: Estimator fails to pass `check_is_fitted` even though it has been fit.",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: unsupported operand type(s) for -: 'NoneType' and 'NoneType'",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer DualTransformer does not raise an error when transform is called. Per",
    }),
    **_failing("deps.vorn.preprocessing.transformer.Fisher", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: Fisher passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer Fisher does not raise an error when transform is called. Perhaps use ",
    }),
    **_failing("deps.vorn.preprocessing.transformer.Log", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: Log passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer Log does not raise an error when transform is called. Perhaps use che",
    }),
    **_failing("deps.vorn.preprocessing.transformer.MinMaxXYScaler", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_estimators_overwrite_params": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_fit_check_is_fitted": "fitted state: ValueError: Expected 2D array, got 1D array instead:",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_n_features_in": "n_features_in_: ValueError: Expected 2D array, got 1D array instead:",
    }),
    **_failing("deps.vorn.preprocessing.transformer.Reciprocal", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: Reciprocal passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer Reciprocal does not raise an error when transform is called. Perhaps ",
    }),
    **_failing("deps.vorn.preprocessing.transformer.SoftPlus", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: SoftPlus passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer SoftPlus does not raise an error when transform is called. Perhaps us",
    }),
    **_failing("deps.vorn.preprocessing.transformer.Sqrt", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: Sqrt passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer Sqrt does not raise an error when transform is called. Perhaps use ch",
    }),
    **_failing("deps.vorn.preprocessing.transformer.StandardXYScaler", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_estimators_overwrite_params": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_fit_check_is_fitted": "fitted state: ValueError: Expected 2D array, got 1D array instead:",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_n_features_in": "n_features_in_: ValueError: Expected 2D array, got 1D array instead:",
    }),
    **_failing("deps.vorn.preprocessing.transformer.TargetColumnsSelector", {
        "check_fit_check_is_fitted": "fitted state: AssertionError: TargetColumnsSelector passes check_is_fitted before being fit!",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer TargetColumnsSelector does not raise an error when transform is calle",
    }),
    **_failing("deps.vorn.preprocessing.transformer.XYScaler", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_estimators_overwrite_params": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_fit_check_is_fitted": "fitted state: ValueError: Expected 2D array, got 1D array instead:",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: Expected 2D array, got 1D array instead:",
        "check_n_features_in": "n_features_in_: ValueError: Expected 2D array, got 1D array instead:",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.AdvancedSummaryStatistics", {
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator AdvancedSummaryStatistics didn't fail when fitted on sparse data but should have acc",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator AdvancedSummaryStatistics does not raise a ValueError when an empty data is used",
        "check_estimators_pickle": "pickling and array layouts: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: tuple index out of range",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_pipeline_consistency": "fit and score calls: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.BandStatistics", {
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator BandStatistics didn't fail when fitted on sparse data but should have according to i",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator BandStatistics does not raise a ValueError when an empty data is used to train. ",
        "check_estimators_pickle": "pickling and array layouts: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: tuple index out of range",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_pipeline_consistency": "fit and score calls: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.DifferenceFlatten", {
        "check_dict_unchanged": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dtype_object": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator DifferenceFlatten doesn't seem to fail gracefully on sparse data: error message shou",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator DifferenceFlatten doesn't seem to fail gracefully on sparse data: error message shou",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator DifferenceFlatten raised an exception. The estimator failed when fitted on sparse da",
        "check_estimators_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator DifferenceFlatten does not raise a ValueError when an empty data is used to trai",
        "check_estimators_fit_returns_self": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator DifferenceFlatten doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_pickle": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_f_contiguous_array_estimator": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_score_takes_y": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_sample_order_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in_after_fitting": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_pipeline_consistency": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'DifferenceFlatten' raised Exception unexpectedly. This happens when passing negativ",
        "check_readonly_memmap_input": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_preserve_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.DifferenceNormalizedFlatten", {
        "check_dict_unchanged": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dtype_object": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator DifferenceNormalizedFlatten doesn't seem to fail gracefully on sparse data: error me",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator DifferenceNormalizedFlatten doesn't seem to fail gracefully on sparse data: error me",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator DifferenceNormalizedFlatten raised an exception. The estimator failed when fitted on",
        "check_estimators_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator DifferenceNormalizedFlatten does not raise a ValueError when an empty data is us",
        "check_estimators_fit_returns_self": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator DifferenceNormalizedFlatten doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_pickle": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_f_contiguous_array_estimator": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_score_takes_y": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_sample_order_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in_after_fitting": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_pipeline_consistency": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'DifferenceNormalizedFlatten' raised Exception unexpectedly. This happens when passi",
        "check_readonly_memmap_input": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_preserve_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.FFTFeatures", {
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator FFTFeatures didn't fail when fitted on sparse data but should have according to its ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator FFTFeatures does not raise a ValueError when an empty data is used to train. Per",
        "check_estimators_pickle": "pickling and array layouts: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: tuple index out of range",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_pipeline_consistency": "fit and score calls: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.Flatten", {
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator Flatten didn't fail when fitted on sparse data but should have according to its tag ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator Flatten does not raise a ValueError when an empty data is used to train. Perhaps",
        "check_estimators_pickle": "pickling and array layouts: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0029E: The lookback window 1 plus the prediction window 1, and any skipped observations",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: tuple index out of range",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0029E: The lookback window 1 plus the prediction window 1, and any skipped observations",
        "check_pipeline_consistency": "fit and score calls: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.HigherOrderStatistics", {
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator HigherOrderStatistics didn't fail when fitted on sparse data but should have accordi",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator HigherOrderStatistics does not raise a ValueError when an empty data is used to ",
        "check_estimators_pickle": "pickling and array layouts: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: tuple index out of range",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_pipeline_consistency": "fit and score calls: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.LocalizedFlatten", {
        "check_dict_unchanged": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dtype_object": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator LocalizedFlatten doesn't seem to fail gracefully on sparse data: error message shoul",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator LocalizedFlatten doesn't seem to fail gracefully on sparse data: error message shoul",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator LocalizedFlatten raised an exception. The estimator failed when fitted on sparse dat",
        "check_estimators_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator LocalizedFlatten does not raise a ValueError when an empty data is used to train",
        "check_estimators_fit_returns_self": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator LocalizedFlatten doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_pickle": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_f_contiguous_array_estimator": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_score_takes_y": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_sample_order_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in_after_fitting": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_pipeline_consistency": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'LocalizedFlatten' raised Exception unexpectedly. This happens when passing negative",
        "check_readonly_memmap_input": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_preserve_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.NormalizedFlatten", {
        "check_dict_unchanged": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_dtype_object": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator NormalizedFlatten doesn't seem to fail gracefully on sparse data: error message shou",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator NormalizedFlatten doesn't seem to fail gracefully on sparse data: error message shou",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator NormalizedFlatten raised an exception. The estimator failed when fitted on sparse da",
        "check_estimators_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator NormalizedFlatten does not raise a ValueError when an empty data is used to trai",
        "check_estimators_fit_returns_self": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator NormalizedFlatten doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_estimators_pickle": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_f_contiguous_array_estimator": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_fit_score_takes_y": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_sample_order_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_n_features_in_after_fitting": "n_features_in_: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_pipeline_consistency": "fit and score calls: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'NormalizedFlatten' raised Exception unexpectedly. This happens when passing negativ",
        "check_readonly_memmap_input": "pickling and array layouts: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
        "check_transformer_preserve_dtypes": "dtypes: Exception: QUILTATSLIBS0035E: The feature columns and the target columns must be the same columns in the same ",
    }),
    **_failing("deps.vorn.preprocessing.window_shapers.SummaryStatistics", {
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator SummaryStatistics didn't fail when fitted on sparse data but should have according t",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator SummaryStatistics does not raise a ValueError when an empty data is used to trai",
        "check_estimators_pickle": "pickling and array layouts: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_fit2d_1sample": "a single row or column: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: tuple index out of range",
        "check_methods_subset_invariance": "rows read as one series: Exception: QUILTATSLIBS0029E: The lookback window 4 plus the prediction window 1, and any skipped observations",
        "check_pipeline_consistency": "fit and score calls: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
        "check_transformer_general": "transformer contract: AssertionError",
    }),
    **_failing("deps.vorn.time_series.augmentor._base.BaseAugmentor", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator BaseAugmentor didn't fail when fitted on sparse data but should have according to it",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator BaseAugmentor does not raise a ValueError when an empty data is used to train. P",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit_score_takes_y": "fit and score calls: AttributeError: 'BaseAugmentor' object has no attribute 'transform'",
        "check_pipeline_consistency": "fit and score calls: AttributeError: 'BaseAugmentor' object has no attribute 'transform'",
    }),
    **_failing("deps.vorn.time_series.augmentor._jitter.Jitter", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator Jitter didn't fail when fitted on sparse data but should have according to its tag s",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator Jitter does not raise a ValueError when an empty data is used to train. Perhaps ",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `Jitter.transform()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'feature_columns' of estimator 'Jitter' is of type list which is not allowed. 'featu",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'copy'",
    }),
    **_failing("deps.vorn.time_series.augmentor._noise.Noise", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator Noise didn't fail when fitted on sparse data but should have according to its tag se",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator Noise does not raise a ValueError when an empty data is used to train. Perhaps u",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `Noise.transform()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'feature_columns' of estimator 'Noise' is of type list which is not allowed. 'featur",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'copy'",
    }),
    **_failing("deps.vorn.time_series.augmentor._ramp_fault.RampFault", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator RampFault didn't fail when fitted on sparse data but should have according to its ta",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator RampFault does not raise a ValueError when an empty data is used to train. Perha",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: ValueError: a must be greater than 0 unless no samples are taken",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `RampFault.transform()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'feature_columns' of estimator 'RampFault' is of type list which is not allowed. 'fe",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'copy'",
    }),
    **_failing("deps.vorn.time_series.augmentor._spike_fault.ExtremeOutlier", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator ExtremeOutlier didn't fail when fitted on sparse data but should have according to i",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator ExtremeOutlier does not raise a ValueError when an empty data is used to train. ",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `ExtremeOutlier.transform()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'feature_columns' of estimator 'ExtremeOutlier' is of type list which is not allowed",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'copy'",
    }),
    **_failing("deps.vorn.time_series.augmentor._spread_fault.SpreadFault", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator SpreadFault didn't fail when fitted on sparse data but should have according to its ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator SpreadFault does not raise a ValueError when an empty data is used to train. Per",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_subset_invariance": "rows read as one series: IndexError: Cannot choose from an empty sequence",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `SpreadFault.transform()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'feature_columns' of estimator 'SpreadFault' is of type list which is not allowed. '",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'copy'",
    }),
    **_failing("deps.vorn.time_series.models.mean.MeanModel", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator MeanModel doesn't seem to fail gracefully on sparse data: error message should state",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator MeanModel doesn't seem to fail gracefully on sparse data: error message should state",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator MeanModel didn't fail when fitted on sparse data but should have according to its ta",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator MeanModel does not raise a ValueError when an empty data is used to train. Perha",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator MeanModel doesn't check for NaN and inf in fit.",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 18 is out of bounds for axis 0 with size 1",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `MeanModel.predict()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'time_column' of estimator 'MeanModel' is of type list which is not allowed. 'time_c",
    }),
    **_failing("deps.vorn.time_series.models.zero.ZeroModel", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator ZeroModel doesn't seem to fail gracefully on sparse data: error message should state",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator ZeroModel doesn't seem to fail gracefully on sparse data: error message should state",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator ZeroModel raised an exception. The estimator failed when fitted on sparse data in ac",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator ZeroModel does not raise a ValueError when an empty data is used to train. Perha",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 9 is out of bounds for axis 0 with size 1",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `ZeroModel.predict()` does not check for consistency between input number",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'time_column' of estimator 'ZeroModel' is of type list which is not allowed. 'time_c",
    }),
    **_failing("deps.vorn.time_series.pipeline._forecaster.Forecaster", {
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'look_ahead_columns' of estimator 'Forecaster' is of type list which is not allowed.",
    }),
    **_failing("deps.vorn.time_series.pipeline._residual_detector.ResidualDetector", {
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator ResidualDetector should not set any attribute apart from parameters during init. Fou",
    }),
    **_failing("deps.vorn.utils.bypass.Bypass", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator Bypass didn't fail when fitted on sparse data but should have according to its tag s",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator Bypass does not raise a ValueError when an empty data is used to train. Perhaps ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator Bypass doesn't check for NaN and inf in fit.",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `Bypass.transform()` does not check for consistency between input number",
        "check_transformer_data_not_an_array": "transformer contract: AttributeError: '_NotAnArray' object has no attribute 'shape'",
    }),
    **_failing("deps.vorn.utils.callable_model.CallableModel", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()",
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `predict` before fit. Either call `check_",
    }),
    **_failing("deps.vorn.utils.callable_model.TransformerPipelineDeployer", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator TransformerPipelineDeployer should not set any attribute apart from parameters durin",
    }),
    **_failing("deps.vorn.utils.indicator_origin.IndicatorOrigin", {
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator IndicatorOrigin should not set any attribute apart from parameters during init. Foun",
    }),
    **_failing("deps.vorn.utils.user_forecast_hook.UserForecastHook", {
        "check_complex_data": "dtypes: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_dict_unchanged": "parameters and fit side effects: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_dont_overwrite_parameters": "parameters and fit side effects: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_dtype_object": "dtypes: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator UserForecastHook doesn't seem to fail gracefully on sparse data: error message shoul",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator UserForecastHook doesn't seem to fail gracefully on sparse data: error message shoul",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator UserForecastHook raised an exception. The estimator failed when fitted on sparse dat",
        "check_estimators_dtypes": "dtypes: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator UserForecastHook does not raise a ValueError when an empty data is used to train",
        "check_estimators_fit_returns_self": "fit and score calls: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator UserForecastHook doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_pickle": "pickling and array layouts: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `predict` before fit. Either call `check_",
        "check_f_contiguous_array_estimator": "pickling and array layouts: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit1d": "1-D input: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit2d_1feature": "a single row or column: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit2d_1sample": "a single row or column: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit2d_predict1d": "1-D input: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit_check_is_fitted": "fitted state: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_fit_score_takes_y": "fit and score calls: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_methods_sample_order_invariance": "rows read as one series: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_methods_subset_invariance": "rows read as one series: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_n_features_in": "n_features_in_: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_n_features_in_after_fitting": "n_features_in_: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_pipeline_consistency": "fit and score calls: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'UserForecastHook' raised TypeError unexpectedly. This happens when passing negative",
        "check_readonly_memmap_input": "pickling and array layouts: TypeError: UserForecastHook.fit() takes 2 positional arguments but 3 were given",
    }),
    **_failing("sklearn.cached_lag_builders.SmallDataWindowExogenousTransformer", {
        "check_fit_idempotent": "parameters and fit side effects: ValueError: lookahead_columns is not set: give the column index or list of indices whose next-step values are ",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator SmallDataWindowExogenousTransformer should not set any attribute apart from paramete",
    }),
    **_failing("sklearn.cached_lag_builders.SmallDataWindowTargetTransformer", {
        "check_fit_check_is_fitted": "fitted state: NotFittedError: Estimator fails to pass `check_is_fitted` even though it has been fit.",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer SmallDataWindowTargetTransformer does not raise an error when transfo",
    }),
    **_failing("sklearn.cached_lag_builders.SmallDataWindowTransformer", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator SmallDataWindowTransformer should not change or mutate  the parameter lookback_windo",
        "check_fit_check_is_fitted": "fitted state: AssertionError: SmallDataWindowTransformer passes check_is_fitted before being fit!",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator SmallDataWindowTransformer should not set any attribute apart from parameters during",
    }),
    **_failing("sklearn.lagged_response_regressors.LaggedGoalLearner", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: object of type 'int' has no len()",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LaggedGoalLearner should not set any attribute apart from parameters during init. Fo",
        "check_set_params": "parameters and fit side effects: Exception: QUILTATSLIBS0058E: A time column is not supported by this learner; time_column must be -1.",
    }),
    **_failing("sklearn.small_data_local_scaler_transformers.LocalScaler", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: statistics of 80 rows cannot serve 20 rows",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LocalScaler should not set any attribute apart from parameters during init. Found at",
    }),
    **_failing("sklearn.small_data_local_scaler_transformers.LocalScalerMTS", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_fit_idempotent": "parameters and fit side effects: TypeError: unsupported operand type(s) for -: 'NoneType' and 'NoneType'",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LocalScalerMTS should not set any attribute apart from parameters during init. Found",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer LocalScalerMTS does not raise an error when transform is called. Perh",
    }),
    **_failing("sklearn.small_data_local_scaler_transformers.WindowLocalScalerMTS", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 1 d",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator WindowLocalScalerMTS should not set any attribute apart from parameters during init.",
    }),
    **_failing("sklearn.small_data_local_scaler_transformers.WindowLocalScalerUTS", {
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 1 d",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator WindowLocalScalerUTS should not set any attribute apart from parameters during init.",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer WindowLocalScalerUTS does not raise an error when transform is called",
    }),
    **_failing("sklearn.small_data_local_scaler_transformers.WindowTransformerMTS", {
        "check_fit_idempotent": "parameters and fit side effects: ValueError: QUILTATSLIBS0008E: The lookback window is not set; give a lookback window.",
        "check_n_features_in": "n_features_in_: AssertionError",
    }),
    **_failing("tessmar.tessmar_forecasters.TessMarForecaster", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: AttributeError: 'int' object has no attribute 'lower'",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator TessMarForecaster didn't fail when fitted on sparse data but should have according t",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator TessMarForecaster doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator TessMarForecaster should not change or mutate  the parameter log_transformed from Tr",
        "check_fit2d_1sample": "a single row or column: Exception: Failed to Fit Model.hw_additive",
        "check_fit_check_is_fitted": "fitted state: AssertionError: TessMarForecaster passes check_is_fitted before being fit!",
        "check_fit_idempotent": "parameters and fit side effects: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-09",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 12 is out of bounds for axis 0 with size 1",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `TessMarForecaster.predict()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator TessMarForecaster should not set any attribute apart from parameters during init. Fo",
    }),
    **_failing("tessmar.tessmar_interpolator.TessMarInterpolator", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: AssertionError: Estimator changes __dict__ during transform",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator TessMarInterpolator didn't fail when fitted on sparse data but should have according",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator TessMarInterpolator does not raise a ValueError when an empty data is used to tr",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `TessMarInterpolator.fit()` does not set the `n_features_in_` attribute. You might want to use",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator TessMarInterpolator should not set any attribute apart from parameters during init. ",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("tessmar.tessmar_pipeline.ForecastingPipeline", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator ForecastingPipeline didn't fail when fitted on sparse data but should have according",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator ForecastingPipeline doesn't check for NaN and inf in fit.",
        "check_fit2d_1sample": "a single row or column: Exception: Failed to Fit Model.hw_additive",
        "check_fit_check_is_fitted": "fitted state: AttributeError: 'ForecastingPipeline' object has no attribute 'steps'",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 1 is out of bounds for axis 0 with size 1",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `ForecastingPipeline.predict()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator ForecastingPipeline should not set any attribute apart from parameters during init. ",
    }),
    **_failing("transforms.imputers.akima", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator akima does not raise a ValueError when an empty data is used to train. Perhaps u",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `akima.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator akima should not set any attribute apart from parameters during init. Found attribut",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.barycentric", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator barycentric does not raise a ValueError when an empty data is used to train. Per",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `barycentric.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator barycentric should not set any attribute apart from parameters during init. Found at",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.cubic", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator cubic does not raise a ValueError when an empty data is used to train. Perhaps u",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `cubic.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator cubic should not set any attribute apart from parameters during init. Found attribut",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.fill", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: AssertionError: Estimator changes __dict__ during transform",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: Exception: QUILTATSLIBS0062E: The fill type is not supported; use mean, median or value.",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator fill didn't fail when fitted on sparse data but should have according to its tag sel",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator fill does not raise a ValueError when an empty data is used to train. Perhaps us",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `fill.fit()` does not set the `n_features_in_` attribute. You might want to use `sklearn.utils",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator fill should not set any attribute apart from parameters during init. Found attribute",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("transforms.imputers.flatten_knn", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'flatten_knn' is of type PreMLImputer which is not allow",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer flatten_knn does not raise an error when transform is called. Perhaps",
    }),
    **_failing("transforms.imputers.incremental_pca", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'incremental_pca' is of type PreMLImputer which is not a",
        "check_transformer_n_iter": "transformer contract: AttributeError: 'incremental_pca' object has no attribute 'n_iter_'",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer incremental_pca does not raise an error when transform is called. Per",
    }),
    **_failing("transforms.imputers.kernel_pca", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer kernel_pca does not raise an error when transform is called. Perhaps ",
    }),
    **_failing("transforms.imputers.linear", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator linear does not raise a ValueError when an empty data is used to train. Perhaps ",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `linear.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator linear should not set any attribute apart from parameters during init. Found attribu",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.next", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: AssertionError: Estimator changes __dict__ during transform",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator next didn't fail when fitted on sparse data but should have according to its tag sel",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator next does not raise a ValueError when an empty data is used to train. Perhaps us",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `next.fit()` does not set the `n_features_in_` attribute. You might want to use `sklearn.utils",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator next should not set any attribute apart from parameters during init. Found attribute",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("transforms.imputers.pca", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'pca' is of type PreMLImputer which is not allowed. 'bas",
        "check_transformer_n_iter": "transformer contract: AttributeError: 'pca' object has no attribute 'n_iter_'",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer pca does not raise an error when transform is called. Perhaps use che",
    }),
    **_failing("transforms.imputers.polynomial", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator polynomial does not raise a ValueError when an empty data is used to train. Perh",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `polynomial.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator polynomial should not set any attribute apart from parameters during init. Found att",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.predictive", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
    }),
    **_failing("transforms.imputers.previous", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: AssertionError: Estimator changes __dict__ during transform",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator previous didn't fail when fitted on sparse data but should have according to its tag",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator previous does not raise a ValueError when an empty data is used to train. Perhap",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `previous.fit()` does not set the `n_features_in_` attribute. You might want to use `sklearn.u",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator previous should not set any attribute apart from parameters during init. Found attri",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("transforms.imputers.quadratic", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator quadratic does not raise a ValueError when an empty data is used to train. Perha",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `quadratic.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator quadratic should not set any attribute apart from parameters during init. Found attr",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.spline", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator spline does not raise a ValueError when an empty data is used to train. Perhaps ",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `spline.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator spline should not set any attribute apart from parameters during init. Found attribu",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("transforms.imputers.truncated_svd", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer truncated_svd does not raise an error when transform is called. Perha",
    }),
    **_failing("transforms.imputers.unrolled_stepwise", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer unrolled_stepwise does not raise an error when transform is called. P",
    }),
    **_failing("utils.forecast_chain.ForecastChain", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: 'int' object is not iterable",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator ForecastChain should not set any attribute apart from parameters during init. Found ",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter feature_columns was mutated on init. All parameters must be stored unchanged.",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("vorn.estimators.regression.auto_leader_blend.LeaderBlend", {
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator LeaderBlend should not change or mutate  the parameter leader_search from LeaderSear",
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `predict` before fit. Either call `check_",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0052E: Prediction intervals could not be computed; they need an ensemble of more than o",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LeaderBlend should not set any attribute apart from parameters during init. Found at",
    }),
    **_failing("vorn.estimators.regression.bagged_intervals.PredictiveUncertaintyEstimator", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: 'int' object is not iterable",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator PredictiveUncertaintyEstimator didn't fail when fitted on sparse data but should hav",
        "check_mixin_order": "base order: the documented bases of this class put the mixin after BaseEstimator, so its type tags stay unset",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator PredictiveUncertaintyEstimator should not set any attribute apart from parameters du",
        "check_requires_y_none": "fit and score calls: TypeError: Input should have at least 1 dimension i.e. satisfy `len(x.shape) > 0`, got scalar `array(None, dty",
        "check_supervised_y_2d": "detector with classifier bases: AssertionError: expected 1 DataConversionWarning, got:",
    }),
    **_failing("vorn.estimators.regression.meta_learner.StackRegressor", {
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator StackRegressor didn't fail when fitted on sparse data but should have according to i",
        "check_mixin_order": "base order: the documented bases of this class put the mixin after BaseEstimator, so its type tags stay unset",
        "check_regressor_data_not_an_array": "regressor contract: TypeError: Don't want to call array_function hstack!",
        "check_supervised_y_2d": "detector with classifier bases: AssertionError: expected 1 DataConversionWarning, got:",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.CurveDeviationPredictor", {
        "check_complex_data": "dtypes: TypeError: expected real numbers, got elements of type complex128",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: ValueError: The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_dtype_object": "dtypes: TypeError: ufunc 'isnan' not supported for the input types, and the inputs could not be safely coerced to any ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator CurveDeviationPredictor doesn't seem to fail gracefully on sparse data: error messag",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator CurveDeviationPredictor doesn't seem to fail gracefully on sparse data: error messag",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator CurveDeviationPredictor raised an exception. The estimator failed when fitted on spa",
        "check_estimators_empty_data_messages": "empty input: IndexError: index 0 is out of bounds for axis 1 with size 0",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator CurveDeviationPredictor doesn't check for NaN and inf in predict.",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 12 is out of bounds for axis 0 with size 12",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `CurveDeviationPredictor.predict()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator CurveDeviationPredictor should not set any attribute apart from parameters during in",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter feature_columns was mutated on init. All parameters must be stored unchanged.",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.FourierTermEstimator", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: TypeError: loop of ufunc does not support argument 0 of type float which has no callable sin method",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator FourierTermEstimator doesn't seem to fail gracefully on sparse data: error message s",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator FourierTermEstimator doesn't seem to fail gracefully on sparse data: error message s",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator FourierTermEstimator didn't fail when fitted on sparse data but should have accordin",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator FourierTermEstimator does not raise a ValueError when an empty data is used to t",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator FourierTermEstimator doesn't check for NaN and inf in fit.",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 16 is out of bounds for axis 0 with size 3",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `FourierTermEstimator.fit()` does not set the `n_features_in_` attribute. You might want to us",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter time_column was mutated on init. All parameters must be stored unchanged.",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.GeneralizedDifferenceRegressor", {
        "check_dtype_object": "dtypes: AssertionError: The error message should contain one of the following patterns:",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator GeneralizedDifferenceRegressor doesn't seem to fail gracefully on sparse data: error",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator GeneralizedDifferenceRegressor doesn't seem to fail gracefully on sparse data: error",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator GeneralizedDifferenceRegressor raised an exception. The estimator failed when fitted",
        "check_estimators_empty_data_messages": "empty input: IndexError: index 0 is out of bounds for axis 1 with size 0",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator GeneralizedDifferenceRegressor should not change or mutate  the parameter model from",
        "check_fit1d": "1-D input: IndexError: too many indices for array: array is 1-dimensional, but 2 were indexed",
        "check_fit2d_1feature": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_predict1d": "1-D input: IndexError: too many indices for array: array is 1-dimensional, but 2 were indexed",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `GeneralizedDifferenceRegressor.fit()` does not set the `n_features_in_` attribute. You might ",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter time_column was mutated on init. All parameters must be stored unchanged.",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.GeneralizedMeanRegressor", {
        "check_dtype_object": "dtypes: AssertionError: The error message should contain one of the following patterns:",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator GeneralizedMeanRegressor doesn't seem to fail gracefully on sparse data: error messa",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator GeneralizedMeanRegressor doesn't seem to fail gracefully on sparse data: error messa",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator GeneralizedMeanRegressor raised an exception. The estimator failed when fitted on sp",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The error message should contain one of the following patterns:",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator GeneralizedMeanRegressor should not change or mutate  the parameter model from Linea",
        "check_fit2d_predict1d": "1-D input: AssertionError: The error message should contain one of the following patterns:",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `GeneralizedMeanRegressor.fit()` does not set the `n_features_in_` attribute. You might want t",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter time_column was mutated on init. All parameters must be stored unchanged.",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.MeanEstimator", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator MeanEstimator doesn't seem to fail gracefully on sparse data: error message should s",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator MeanEstimator doesn't seem to fail gracefully on sparse data: error message should s",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator MeanEstimator raised an exception. The estimator failed when fitted on sparse data i",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator MeanEstimator does not raise a ValueError when an empty data is used to train. P",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator MeanEstimator doesn't check for NaN and inf in fit.",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `MeanEstimator.fit()` does not set the `n_features_in_` attribute. You might want to use `skle",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter time_column was mutated on init. All parameters must be stored unchanged.",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.PolyEstimator", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_dont_overwrite_parameters": "parameters and fit side effects: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_dtype_object": "dtypes: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator PolyEstimator doesn't seem to fail gracefully on sparse data: error message should s",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator PolyEstimator doesn't seem to fail gracefully on sparse data: error message should s",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator PolyEstimator raised an exception. The estimator failed when fitted on sparse data i",
        "check_estimators_dtypes": "dtypes: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator PolyEstimator does not raise a ValueError when an empty data is used to train. P",
        "check_estimators_fit_returns_self": "fit and score calls: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator PolyEstimator doesn't check for NaN and inf in fit.",
        "check_estimators_overwrite_params": "parameters and fit side effects: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_estimators_pickle": "pickling and array layouts: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_f_contiguous_array_estimator": "pickling and array layouts: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_predict1d": "1-D input: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_fit_check_is_fitted": "fitted state: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_fit_idempotent": "parameters and fit side effects: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_fit_score_takes_y": "fit and score calls: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_methods_sample_order_invariance": "rows read as one series: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_methods_subset_invariance": "rows read as one series: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_n_features_in": "n_features_in_: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_n_features_in_after_fitting": "n_features_in_: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter time_column was mutated on init. All parameters must be stored unchanged.",
        "check_pipeline_consistency": "fit and score calls: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'PolyEstimator' raised _PointCountMismatch unexpectedly. This happens when passing n",
        "check_readonly_memmap_input": "pickling and array layouts: _PointCountMismatch: PolyEstimator.fit takes one point per entry of x (x is flattened row by row): x of shape ",
    }),
    **_failing("vorn.estimators.time_series.models.CurveDeviationPredictor.TrendEstimator", {
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator TrendEstimator didn't fail when fitted on sparse data but should have according to i",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator TrendEstimator should not change or mutate  the parameter base_model from LinearRegr",
        "check_n_features_in": "n_features_in_: AssertionError",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `TrendEstimator.fit()` does not set the `n_features_in_` attribute. You might want to use `skl",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter time_column was mutated on init. All parameters must be stored unchanged.",
    }),
    **_failing("vorn.estimators.time_series.models.MCurveDeviationPredictor.MCurveDeviationPredictor", {
        "check_complex_data": "dtypes: TypeError: expected real numbers, got elements of type complex128",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: object of type 'int' has no len()",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_dtype_object": "dtypes: TypeError: ufunc 'isnan' not supported for the input types, and the inputs could not be safely coerced to any ",
        "check_estimator_sparse_array": "sparse input: AssertionError: Estimator MCurveDeviationPredictor doesn't seem to fail gracefully on sparse data: error messa",
        "check_estimator_sparse_matrix": "sparse input: AssertionError: Estimator MCurveDeviationPredictor doesn't seem to fail gracefully on sparse data: error messa",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator MCurveDeviationPredictor raised an exception. The estimator failed when fitted on sp",
        "check_estimators_empty_data_messages": "empty input: IndexError: index 0 is out of bounds for axis 1 with size 0",
        "check_estimators_nan_inf": "NaN and inf: AssertionError: Estimator MCurveDeviationPredictor doesn't check for NaN and inf in predict.",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator MCurveDeviationPredictor should not change or mutate  the parameter lookback_win fro",
        "check_fit1d": "1-D input: IndexError: too many indices for array: array is 1-dimensional, but 2 were indexed",
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_fit2d_predict1d": "1-D input: Exception: QUILTATSLIBS0055E: The forecast could not be made from the given data: too many indices for array: ",
        "check_methods_sample_order_invariance": "rows read as one series: IndexError: index 12 is out of bounds for axis 0 with size 12",
        "check_methods_subset_invariance": "rows read as one series: AssertionError: Not equal to tolerance rtol=1e-07, atol=1e-07",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `MCurveDeviationPredictor.predict()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator MCurveDeviationPredictor should not set any attribute apart from parameters during i",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter target_columns was mutated on init. All parameters must be stored unchanged.",
        "check_set_params": "parameters and fit side effects: Exception: QUILTATSLIBS0086E: The lookback window must be auto or a whole number.",
    }),
    **_failing("vorn.estimators.time_series.models.window_ensembles.DifferenceUnrolledBlender", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: object of type 'int' has no len()",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator DifferenceUnrolledBlender should not set any attribute apart from parameters during ",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter look_ahead_fcolumns was mutated on init. All parameters must be stored unchanged.",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("vorn.estimators.time_series.models.window_ensembles.LocalizedUnrolledBlender", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: object of type 'int' has no len()",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LocalizedUnrolledBlender should not set any attribute apart from parameters during i",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter look_ahead_fcolumns was mutated on init. All parameters must be stored unchanged.",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("vorn.estimators.time_series.models.window_ensembles.UnrolledBlender", {
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: object of type 'int' has no len()",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator UnrolledBlender should not set any attribute apart from parameters during init. Foun",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter look_ahead_fcolumns was mutated on init. All parameters must be stored unchanged.",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("vorn.estimators.time_series.models.window_ensembles.VORNTimeSeriesEstimator", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator VORNTimeSeriesEstimator should not change or mutate  the parameter steps from [('win",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0053E: Prediction intervals need an ensemble regressor (LeaderBlend).",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator VORNTimeSeriesEstimator should not set any attribute apart from parameters during in",
        "check_set_params": "parameters and fit side effects: AssertionError: get_params result does not match what was passed to set_params",
    }),
    **_failing("vorn.imputers.base.DecompositionImputer", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer DecompositionImputer does not raise an error when transform is called",
    }),
    **_failing("vorn.imputers.base.FlattenImputer", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer FlattenImputer does not raise an error when transform is called. Perh",
    }),
    **_failing("vorn.imputers.base.TSImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator TSImputer didn't fail when fitted on sparse data but should have according to its ta",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator TSImputer does not raise a ValueError when an empty data is used to train. Perha",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit_score_takes_y": "fit and score calls: AttributeError: 'TSImputer' object has no attribute 'transform'",
        "check_pipeline_consistency": "fit and score calls: AttributeError: 'TSImputer' object has no attribute 'transform'",
    }),
    **_failing("vorn.imputers.interpolators.AkimaImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator AkimaImputer does not raise a ValueError when an empty data is used to train. Pe",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `AkimaImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator AkimaImputer should not set any attribute apart from parameters during init. Found a",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.BaryCentricImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator BaryCentricImputer does not raise a ValueError when an empty data is used to tra",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `BaryCentricImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator BaryCentricImputer should not set any attribute apart from parameters during init. F",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.CubicImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator CubicImputer does not raise a ValueError when an empty data is used to train. Pe",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `CubicImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator CubicImputer should not set any attribute apart from parameters during init. Found a",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.InterpolateImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_do_not_raise_errors_in_init_or_set_params": "parameters and fit side effects: TypeError: argument of type 'int' is not iterable",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator InterpolateImputer does not raise a ValueError when an empty data is used to tra",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `InterpolateImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator InterpolateImputer should not set any attribute apart from parameters during init. F",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.LinearImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator LinearImputer does not raise a ValueError when an empty data is used to train. P",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `LinearImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LinearImputer should not set any attribute apart from parameters during init. Found ",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.PolynomialImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator PolynomialImputer does not raise a ValueError when an empty data is used to trai",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `PolynomialImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator PolynomialImputer should not set any attribute apart from parameters during init. Fo",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.PreMLImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dict_unchanged": "parameters and fit side effects: AssertionError: Estimator changes __dict__ during transform",
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimator_sparse_tag": "sparse input: AssertionError: Estimator PreMLImputer didn't fail when fitted on sparse data but should have according to its",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator PreMLImputer does not raise a ValueError when an empty data is used to train. Pe",
        "check_fit1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `PreMLImputer.transform()` does not check for consistency between input number",
    }),
    **_failing("vorn.imputers.interpolators.QuadraticImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator QuadraticImputer does not raise a ValueError when an empty data is used to train",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `QuadraticImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator QuadraticImputer should not set any attribute apart from parameters during init. Fou",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.interpolators.SplineImputer", {
        "check_complex_data": "dtypes: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_dtype_object": "dtypes: AssertionError: Did not raise: [<class 'TypeError'>]",
        "check_estimators_empty_data_messages": "empty input: AssertionError: The estimator SplineImputer does not raise a ValueError when an empty data is used to train. P",
        "check_fit2d_predict1d": "1-D input: AssertionError: Did not raise: [<class 'ValueError'>]",
        "check_n_features_in_after_fitting": "n_features_in_: AssertionError: `SplineImputer.transform()` does not check for consistency between input number",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator SplineImputer should not set any attribute apart from parameters during init. Found ",
        "check_transformer_data_not_an_array": "transformer contract: TypeError: object of type '_NotAnArray' has no len()",
    }),
    **_failing("vorn.imputers.lag_window_fillers.FlattenKNNImputer", {
        "check_fit2d_1sample": "a single row or column: AssertionError: The error message should contain one of the following patterns:",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'FlattenKNNImputer' is of type PreMLImputer which is not",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer FlattenKNNImputer does not raise an error when transform is called. P",
    }),
    **_failing("vorn.imputers.lag_window_fillers.UnrolledStepwiseImputer", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer UnrolledStepwiseImputer does not raise an error when transform is cal",
    }),
    **_failing("vorn.imputers.learned_gap_filler.LearnedGapFiller", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
    }),
    **_failing("vorn.imputers.low_rank_fillers.IncrementalPCAImputer", {
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'IncrementalPCAImputer' is of type SimpleImputer which i",
        "check_transformer_n_iter": "transformer contract: AttributeError: 'IncrementalPCAImputer' object has no attribute 'n_iter_'",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer IncrementalPCAImputer does not raise an error when transform is calle",
    }),
    **_failing("vorn.imputers.low_rank_fillers.KernelPCAImputer", {
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer KernelPCAImputer does not raise an error when transform is called. Pe",
    }),
    **_failing("vorn.imputers.low_rank_fillers.NMFImputer", {
        "check_estimators_fit_returns_self": "fit and score calls: ValueError: Negative values in data passed to NMF initialization.",
        "check_estimators_overwrite_params": "parameters and fit side effects: ValueError: Negative values in data passed to NMF initialization.",
        "check_estimators_pickle": "pickling and array layouts: ValueError: Negative values in data passed to NMF initialization.",
        "check_n_features_in_after_fitting": "n_features_in_: ValueError: Negative values in data passed to NMF initialization.",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'NMFImputer' is of type SimpleImputer which is not allow",
        "check_pipeline_consistency": "fit and score calls: ValueError: Negative values in data passed to NMF initialization.",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'NMFImputer' raised ValueError unexpectedly. This happens when passing negative inpu",
        "check_readonly_memmap_input": "pickling and array layouts: ValueError: Negative values in data passed to NMF initialization.",
        "check_transformer_data_not_an_array": "transformer contract: ValueError: Negative values in data passed to NMF initialization.",
        "check_transformer_general": "transformer contract: ValueError: Negative values in data passed to NMF initialization.",
        "check_transformer_n_iter": "transformer contract: ValueError: Negative values in data passed to NMF initialization.",
        "check_transformer_preserve_dtypes": "dtypes: ValueError: Negative values in data passed to NMF initialization.",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer NMFImputer does not raise an error when transform is called. Perhaps ",
    }),
    **_failing("vorn.imputers.low_rank_fillers.PCAImputer", {
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'PCAImputer' is of type SimpleImputer which is not allow",
        "check_transformer_n_iter": "transformer contract: AttributeError: 'PCAImputer' object has no attribute 'n_iter_'",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer PCAImputer does not raise an error when transform is called. Perhaps ",
    }),
    **_failing("vorn.imputers.low_rank_fillers.TruncatedSVDImputer", {
        "check_dict_unchanged": "parameters and fit side effects: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_dtype_object": "dtypes: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 9 (",
        "check_estimators_dtypes": "dtypes: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 4 (",
        "check_estimators_fit_returns_self": "fit and score calls: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 1 (",
        "check_estimators_overwrite_params": "parameters and fit side effects: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 1 (",
        "check_estimators_pickle": "pickling and array layouts: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_f_contiguous_array_estimator": "pickling and array layouts: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_fit_check_is_fitted": "fitted state: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 1 (",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 1 (",
        "check_fit_score_takes_y": "fit and score calls: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_n_features_in": "n_features_in_: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 1 (",
        "check_n_features_in_after_fitting": "n_features_in_: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 3 (",
        "check_parameters_default_constructible": "scikit-learn check: AssertionError: Parameter 'base_imputer' of estimator 'TruncatedSVDImputer' is of type SimpleImputer which is ",
        "check_pipeline_consistency": "fit and score calls: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_positive_only_tag_during_fit": "scikit-learn check: AssertionError: Estimator 'TruncatedSVDImputer' raised ValueError unexpectedly. This happens when passing nega",
        "check_readonly_memmap_input": "pickling and array layouts: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 1 (",
        "check_transformer_data_not_an_array": "transformer contract: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_transformer_general": "transformer contract: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_transformer_n_iter": "transformer contract: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_transformer_preserve_dtypes": "dtypes: ValueError: TruncatedSVDImputer needs n_components, the number of components to keep: an integer from 1 to 2 (",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer TruncatedSVDImputer does not raise an error when transform is called.",
    }),
    **_failing("vorn.joint_optimizers.auto.leader_search.LeaderSearch", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator changes public attribute(s) during the fit method. Estimators are only allowed to ch",
        "check_estimators_overwrite_params": "parameters and fit side effects: AssertionError: Estimator LeaderSearch should not change or mutate  the parameter best_estimator_so_far from N",
        "check_estimators_unfitted": "fitted state: AssertionError: Estimator should raise a NotFittedError when calling `predict` before fit. Either call `check_",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0017E: The best estimator offers neither predict_proba nor decision_function.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LeaderSearch should not set any attribute apart from parameters during init. Found a",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.AdvancedSummaryStatistics", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator AdvancedSummaryStatistics should not set any attribute apart from parameters during ",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer AdvancedSummaryStatistics does not raise an error when transform is c",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.BandStatistics", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator BandStatistics should not set any attribute apart from parameters during init. Found",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer BandStatistics does not raise an error when transform is called. Perh",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.DifferenceFlatten", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator DifferenceFlatten should not set any attribute apart from parameters during init. Fo",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.DifferenceFlattenX", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_fit_check_is_fitted": "fitted state: Exception: feature columns should be larger",
        "check_fit_idempotent": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_n_features_in": "n_features_in_: Exception: feature columns should be larger",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator DifferenceFlattenX should not set any attribute apart from parameters during init. F",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.DifferenceNormalizedFlatten", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 2 d",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator DifferenceNormalizedFlatten should not set any attribute apart from parameters durin",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.FFTFeatures", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator FFTFeatures should not set any attribute apart from parameters during init. Found at",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer FFTFeatures does not raise an error when transform is called. Perhaps",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.Flatten", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator Flatten should not set any attribute apart from parameters during init. Found attrib",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.HigherOrderStatistics", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator HigherOrderStatistics should not set any attribute apart from parameters during init",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer HigherOrderStatistics does not raise an error when transform is calle",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.LocalizedFlatten", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LocalizedFlatten should not set any attribute apart from parameters during init. Fou",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.LocalizedFlattenX", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_fit_check_is_fitted": "fitted state: Exception: feature columns should be larger",
        "check_fit_idempotent": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_n_features_in": "n_features_in_: Exception: feature columns should be larger",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator LocalizedFlattenX should not set any attribute apart from parameters during init. Fo",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.NormalizedFlatten", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator NormalizedFlatten should not set any attribute apart from parameters during init. Fo",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.NormalizedFlattenX", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_fit_check_is_fitted": "fitted state: Exception: feature columns should be larger",
        "check_fit_idempotent": "parameters and fit side effects: Exception: feature columns should be larger",
        "check_n_features_in": "n_features_in_: Exception: feature columns should be larger",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator NormalizedFlattenX should not set any attribute apart from parameters during init. F",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.RandomTimeSeriesFeatures", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator RandomTimeSeriesFeatures should not set any attribute apart from parameters during i",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer RandomTimeSeriesFeatures does not raise an error when transform is ca",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.RandomTimeTensorTransformer", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 3 d",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator RandomTimeTensorTransformer should not set any attribute apart from parameters durin",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.SummaryStatistics", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator SummaryStatistics should not set any attribute apart from parameters during init. Fo",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer SummaryStatistics does not raise an error when transform is called. P",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.TimeSeriesFeatureUnion", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator TimeSeriesFeatureUnion should not set any attribute apart from parameters during ini",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer TimeSeriesFeatureUnion does not raise an error when transform is call",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.TimeTensorTransformer", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: AssertionError: Estimator adds public attribute(s) during the fit method. Estimators are only allowed to add p",
        "check_fit_idempotent": "parameters and fit side effects: ValueError: setting an array element with a sequence. The requested array has an inhomogeneous shape after 1 d",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator TimeTensorTransformer should not set any attribute apart from parameters during init",
    }),
    **_failing("vorn.transformers.preprocessing.window_shapers.customTimeSeriesFeatures", {
        "check_dont_overwrite_parameters": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_estimators_overwrite_params": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_check_is_fitted": "fitted state: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_fit_idempotent": "parameters and fit side effects: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_n_features_in": "n_features_in_: Exception: QUILTATSLIBS0030E: The lookback window must be greater than 3.",
        "check_no_attributes_set_in_init": "parameters and fit side effects: AssertionError: Estimator customTimeSeriesFeatures should not set any attribute apart from parameters during i",
        "check_transformers_unfitted": "fitted state: AssertionError: The unfitted transformer customTimeSeriesFeatures does not raise an error when transform is ca",
    }),
}


def _case_key(factory):
    lazy = getattr(factory, "lazy_key", None) or getattr(factory, "default_key", None)
    if lazy:
        return lazy
    return key_of(factory) if inspect.isclass(factory) else None


def _non_fitting_keys():
    """The classes of the modules that load an optional stack when they fit, the classes without
    `fit` (parameter-holding bases and the augmentors), and NON_FITTING."""
    classes, _ = discover()
    deferred = {module.removeprefix(PACKAGE + ".") for module in deferred_stack_modules()}
    keys = {key for key in classes if key.rpartition(".")[0] in deferred}
    keys |= {key for key, cls in classes.items() if not callable(getattr(cls, "fit", None))}
    return (keys | set(NON_FITTING)) - set(EXCLUDED) - set(CORE_CASES)


def _default_instances():
    classes, _ = discover()
    skip = set(EXCLUDED) | set(CORE_CASES) | _non_fitting_keys()
    out = {}
    for key, cls in sorted(classes.items()):
        if key in skip:
            continue
        try:
            out[key] = cls()
        except Exception:  # needs arguments: test_every_discovered_class_is_checked_or_excluded
            continue
    return out


def _expected(label):
    return {check: reason for (name, check), reason in EXPECTED_FAILURES.items() if name == label}


def _check_name(check):
    return sk_checks._get_check_estimator_ids(check).split("(")[0]


def _full_params():
    params = []
    instances = dict(_default_instances())
    for label, factory in FIXTURES.items():
        instances[label] = factory()
    for label, estimator in sorted(instances.items()):
        try:
            mark = parametrize_with_checks(
                [estimator], expected_failed_checks=lambda est, label=label: _expected(label)
            )
            generated = mark.args[1]
        except Exception as exc:  # a class whose tags cannot be read
            params.append(pytest.param(estimator, exc, id=f"{label}-checks_generated"))
            continue
        for p in generated:
            values, marks = (p.values, p.marks) if hasattr(p, "values") else (p, ())
            params.append(
                pytest.param(*values, marks=marks, id=f"{label}-{_check_name(values[1])}")
            )
    return params


@pytest.mark.parametrize("estimator, check", _full_params())
def test_estimator_checks(estimator, check):
    if isinstance(check, Exception):
        raise check
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check(estimator)


# --- the slow classes, the optional stacks, the networks -----------------------------------


@functools.cache
def _selected_cases_cached():
    return _selected_cases_uncached()


def _selected_cases():
    return _selected_cases_cached()


def _selected_cases_uncached():
    """label -> (factory, checks)."""
    classes, _ = discover()
    cases = {label: (factory, CORE_CHECKS) for label, factory in CORE_CASES.items()}
    for key in sorted(_non_fitting_keys()):
        cases[key] = (NON_FITTING.get(key) or classes[key], NON_FITTING_CHECKS)
    return cases


def _selected_params():
    params = []
    for label, (_, checks) in sorted(_selected_cases().items()):
        for check in checks:
            reason = EXPECTED_FAILURES.get((label, check))
            marks = [pytest.mark.xfail(reason=reason)] if reason else []
            params.append(pytest.param(label, check, marks=marks, id=f"{label}-{check}"))
    return params


@pytest.mark.parametrize("label, check_name", _selected_params())
def test_selected_checks(label, check_name):
    factory, _ = _selected_cases()[label]
    estimator = factory()
    try:
        checks = [
            check
            for _, check in sk_checks.estimator_checks_generator(estimator)
            if _check_name(check) == check_name
        ]
    except RuntimeError:  # transform without transformer tags: the check itself, by name
        checks = [functools.partial(getattr(sk_checks, check_name), type(estimator).__name__)]
    if not checks:
        pytest.skip(f"scikit-learn has no {check_name} for this kind of estimator")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for check in checks:
            check(estimator)


# --- keeping the lists true ----------------------------------------------------------------


def test_every_discovered_class_is_checked_or_excluded():
    """A class that constructs without arguments is checked as it is; any other needs a factory
    (FIXTURES, CORE_CASES, NON_FITTING) or an entry in EXCLUDED with the reason."""
    classes, _ = discover()
    given = {_case_key(f) or key_of(type(f())) for f in FIXTURES.values()}
    given |= {_case_key(f) or key_of(type(f())) for f in CORE_CASES.values()}
    given |= set(NON_FITTING)
    unlisted = []
    for key, cls in sorted(classes.items()):
        if key in EXCLUDED or key in given:
            continue
        try:
            cls()
        except Exception as exc:
            unlisted.append(f"{key}: {type(exc).__name__}: {exc}")
    assert not unlisted, "give these a factory or an entry in EXCLUDED:\n" + "\n".join(unlisted)


def test_the_lists_name_existing_classes_and_checks():
    classes, _ = discover()
    heavy = {module.removeprefix(PACKAGE + ".") for module in heavy_modules()}

    def known(label):  # classes of the modules not imported here are checked in a child
        return label in classes or label.rpartition(".")[0] in heavy

    stale = [key for key in EXCLUDED if not known(key)]
    assert not stale, f"EXCLUDED names classes that no longer exist: {stale}"
    labels = set(FIXTURES) | set(CORE_CASES)
    unknown = sorted({label for label, _ in EXPECTED_FAILURES if label not in labels and not known(label)})
    assert not unknown, f"EXPECTED_FAILURES names unknown classes or fixtures: {unknown}"
    overlap = sorted(set(EXCLUDED) & (set(CORE_CASES) | set(FIXTURES) | set(NON_FITTING)))
    assert not overlap, f"classes both excluded and checked: {overlap}"


def test_expected_failures_name_checks_that_run():
    """An entry for a class checked here names a check that the class gets: an entry whose check
    is no longer generated (a tag now allows NaN, a class moved to the core checks) would never
    report that it passes, and would stay in the table for ever."""
    generated = {}
    for param in _full_params():
        label, _, check = param.id.rpartition("-")
        generated.setdefault(label, set()).add(check)
    for label, (_, checks) in _selected_cases().items():
        generated.setdefault(label, set()).update(checks)
    stale = sorted(
        (label, check)
        for label, check in EXPECTED_FAILURES
        if label in generated and check not in generated[label]
    )
    assert not stale, f"EXPECTED_FAILURES names checks these classes no longer get: {stale}"


def test_every_module_imports():
    _, errors = discover()
    assert not errors, "modules that fail to import:\n" + "\n".join(
        f"{module}: {error}" for module, error in sorted(errors.items())
    )


def _run_child(script, timeout):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(SOURCE_ROOT)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    )
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout, env=env
    )
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_the_walk_loads_no_optional_stack():
    """The modules imported at collection load none of the optional stacks."""
    script = textwrap.dedent(
        f"""
        import importlib, json, sys
        sys.argv = ["walk"]
        loaded = {{}}
        for module in {light_modules()!r}:
            before = set(sys.modules)
            try:
                importlib.import_module(module)
            except Exception:
                pass
            new = {{name.split(".")[0] for name in set(sys.modules) - before}}
            stacks = sorted(new & set({sorted(HEAVY_STACKS)!r}))
            if stacks:
                loaded[module] = stacks
        print(json.dumps(loaded))
        """
    )
    assert _run_child(script, timeout=240) == {}



@pytest.mark.slow
def test_classes_of_the_optional_stacks_in_a_child():
    """The classes of the modules that load TensorFlow, PyTorch, Spark or Ray: each is checked
    through a lazy factory of CORE_CASES or excluded with a reason; the others get the checks
    that need no fit, in a child interpreter (networks are never trained in a test worker)."""
    lazy_keys = sorted(LAZY_CASES)
    script = textwrap.dedent(
        f"""
        import importlib, inspect, json, sys, warnings
        sys.argv = ["checks"]
        warnings.simplefilter("ignore")
        from sklearn.base import BaseEstimator
        from sklearn.utils import estimator_checks as sk_checks
        prefix = {PACKAGE + "."!r}
        found, failures, unconstructible = [], {{}}, {{}}
        for module in {sorted(heavy_modules())!r}:
            if module in {sorted(PROGRAMS)!r}:
                continue
            try:
                loaded = importlib.import_module(module)
            except Exception as exc:
                unconstructible[module] = "import: " + repr(exc)
                continue
            for name, obj in sorted(vars(loaded).items()):
                if not (inspect.isclass(obj) and obj.__module__ == module
                        and not name.startswith("_") and issubclass(obj, BaseEstimator)
                        and not inspect.isabstract(obj)):
                    continue
                key = module.removeprefix(prefix) + "." + obj.__qualname__
                found.append(key)
                if key in {sorted(EXCLUDED)!r} or key in {lazy_keys!r}:
                    continue
                try:
                    estimator = obj()
                except Exception as exc:
                    unconstructible[key] = repr(exc)
                    continue
                for _, check in sk_checks.estimator_checks_generator(estimator):
                    check_name = sk_checks._get_check_estimator_ids(check).split("(")[0]
                    if check_name not in {NON_FITTING_CHECKS!r}:
                        continue
                    try:
                        check(estimator)
                    except Exception as exc:
                        failures.setdefault(key, {{}})[check_name] = repr(exc)[:300]
        print(json.dumps(dict(found=found, failures=failures, unconstructible=unconstructible)))
        """
    )
    result = _run_child(script, timeout=280)
    assert not result["unconstructible"], (
        "give these a lazy factory in CORE_CASES or an entry in EXCLUDED: "
        f"{result['unconstructible']}"
    )
    unexpected = {
        key: {check: error for check, error in checks.items() if (key, check) not in EXPECTED_FAILURES}
        for key, checks in result["failures"].items()
    }
    unexpected = {key: checks for key, checks in unexpected.items() if checks}
    assert not unexpected, json.dumps(unexpected, indent=1)
    now_passing = sorted(
        (key, check)
        for key, check in EXPECTED_FAILURES
        if key in result["found"] and key not in lazy_keys
        and check in NON_FITTING_CHECKS and check not in result["failures"].get(key, {})
    )
    if now_passing:
        warnings.warn(f"expected failures that pass now, to remove: {now_passing}")

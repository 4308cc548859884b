"""The classification search spaces: stage tables, object ownership, module-level spaces,
rebinding of module names, and candidate pipelines that really fit."""

import re
import subprocess
import sys

import numpy as np
import pytest
from imblearn.under_sampling import OneSidedSelection, RandomUnderSampler
from sklearn.base import clone
from sklearn.preprocessing import QuantileTransformer
from xgboost import XGBClassifier

from quilta_ts_libs.deps.vorn.classification.sampler_based_imbalanced_classifier import (
    ImbalancedClassifier,
)
from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.utils import label_stage_plan as lsp
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search import (
    build_pipeline,
    limit_threads,
)

pytestmark = pytest.mark.slow

STAGE1 = ["skiptransformation", "discretizer", "powertransformer", "onehotencoder",
          "polynomialfeatures", "normalizer"]
STAGE2 = ["skipscaling", "standardscaler", "minmaxscaler", "maxabsscaler", "robustscaler",
          "quantilescalinguniform", "quantilescalingnormal"]
STAGE3 = ["skipfeaturepreprocessing", "pca", "fastica", "kernelpca", "selectkbest",
          "variancethreshold", "lowvariancefeatureelimination", "selectpercentile", "rbfsampler",
          "additivechi2sampler", "nmf", "nystroem", "truncatedsvd", "skewedchi2sampler",
          "sparsepca", "isomap", "locallylinearembedding", "featureagglomeration"]
CLASSIFIERS = ["bernoullinb", "multinomialnb", "decisiontreeclassifier", "extratreesclassifier",
               "randomforestclassifier", "gradientboostingclassifier", "kneighborsclassifier",
               "logisticregression", "xgbclassifier", "svc", "mlpclassifier",
               "adaboostclassifier", "gaussiannb", "quadraticdiscriminantanalysis",
               "gaussianprocessclassifier", "baggingclassifier", "nusvc"]
STAGE4 = (["skipmodelfeaturegeneration"] + [k + "feature" for k in CLASSIFIERS[:-1]]
          + ["kmeanclusterfeature", "nusvcfeature"])
SAMPLERS = ["allknn", "nearmiss", "editednearestneighbours", "repeatededitednearestneighbours",
            "neighbourhoodcleaningrule", "tomeklinks", "onesidedselection", "randomundersampler"]
PAIR_MODELS = ["decisiontreeclassifier", "kneighborsclassifier", "logisticregression",
               "xgbclassifier"]
PLAIN = ["decisiontreeclassifier", "extratreesclassifier", "randomforestclassifier",
         "logisticregression", "xgbclassifier"]
AIC_STAGE5 = PLAIN + [f"{s}_{m}" for s in SAMPLERS for m in PAIR_MODELS]

UNREAD = ["pairwise_distances", "NearestNeighbors", "LabelEncoder", "BaseEstimator",
          "ClassifierMixin", "AutoImbalancedClassification", "FactorAnalysis", "IncrementalPCA",
          "NotFittedError", "MDS", "SpectralEmbedding", "TSNE", "VORNAutoPipeline",
          "LinearDiscriminantAnalysis", "PassiveAggressiveClassifier", "SGDClassifier",
          "RidgeClassifier", "Perceptron", "LinearSVC"]


def keys(stages):
    return [[key for key, _ in stage] for stage in stages]


def objects(stages):
    """Every estimator object of a stage list, the ones nested in options included."""
    found = {}
    for stage in stages:
        for _, est in stage:
            found[id(est)] = est
            for inner in est.get_params(deep=True).values():
                if hasattr(inner, "get_params"):
                    found[id(inner)] = inner
    return found


def seeds(stages):
    """(class name, random_state) of every distinct object that takes a random_state."""
    return [(type(o).__name__, o.get_params(deep=False)["random_state"])
            for o in objects(stages).values() if "random_state" in o.get_params(deep=False)]


@pytest.mark.parametrize("builder, last, seeded", [
    (lsp.get_ac_dag, CLASSIFIERS, 35), (lsp.get_aic_dag, AIC_STAGE5, 32)])
def test_stage_tables(builder, last, seeded):
    stages = builder()
    assert keys(stages) == [STAGE1, STAGE2, STAGE3, STAGE4, last]
    flat = [k for stage in keys(stages)[:4] for k in stage] + last
    assert len(set(flat)) == len(flat)
    for stage in stages[:4]:
        assert type(stage[0][1]) is Bypass and all(type(e) is not Bypass for _, e in stage[1:])
    assert all(type(e) is not Bypass for _, e in stages[4])
    assert all(type(e) is ModelbasedFeatureGenerator for _, e in stages[3][1:])
    assert all(isinstance(option, tuple) and len(option) == 2 for s in stages for option in s)
    # 42 wherever the tables seed, and nowhere else (XGBoost keeps its default)
    got = seeds(stages)
    assert sum(value == 42 for _, value in got) == seeded
    assert {value for _, value in got} == {42, None}
    assert {value for name, value in got if name == "XGBClassifier"} == {None}


def test_constructor_settings_of_the_rows_that_break_the_pattern():
    s1, s2, s3, s4, s5 = lsp.get_ac_dag()
    d1, d2, d4, d5 = dict(s1), dict(s2), dict(s4), dict(s5)
    assert d1["onehotencoder"].get_params()["sparse_output"] is False
    assert d2["robustscaler"].quantile_range == (25, 75)
    uniform, normal = d2["quantilescalinguniform"], d2["quantilescalingnormal"]
    assert type(uniform) is type(normal) is QuantileTransformer and uniform is not normal
    assert (uniform.output_distribution, normal.output_distribution) == ("uniform", "normal")
    assert d5["svc"].probability is True and d5["nusvc"].probability is True
    for key in ("svcfeature", "nusvcfeature"):
        inner = d4[key].estimator
        assert inner.probability == type(inner)().probability  # the library default
    assert d4["kmeanclusterfeature"].estimator.random_state == 42
    assert type(d4["kmeanclusterfeature"].estimator).__name__ == "KMeans"
    assert d5["xgbclassifier"].get_params()["random_state"] is None
    assert d4["xgbclassifierfeature"].estimator.get_params()["random_state"] is None
    # generator rows wrap the classifier of the same stage-5 row, with the same settings
    for key in CLASSIFIERS[:-1]:
        inner, plain = d4[key + "feature"].estimator, d5[key]
        assert type(inner) is type(plain)
        if key != "svc":
            assert inner.get_params() == plain.get_params() or key == "xgbclassifier"
    a5 = dict(lsp.get_aic_dag()[4])
    assert isinstance(a5["onesidedselection_logisticregression"].base_sampler, OneSidedSelection)
    assert a5["randomundersampler_xgbclassifier"].base_sampler.random_state == 42
    assert a5["allknn_xgbclassifier"].base_sampler.get_params() == {
        k: v for k, v in type(a5["allknn_xgbclassifier"].base_sampler)().get_params().items()}
    assert isinstance(a5["randomundersampler_xgbclassifier"].base_model, XGBClassifier)


def test_objects_are_new_per_call_and_shared_only_inside_the_pairs():
    first, second = lsp.get_aic_dag(), lsp.get_aic_dag()
    assert keys(first) == keys(second)
    assert not set(objects(first)) & set(objects(second))
    assert not set(objects(lsp.get_ac_dag())) & set(objects(lsp.auto_label_stage_plan))
    # stage 5 holds 49 objects: 5 plain, 8 samplers, 4 pair models, 32 pairs
    stage5 = first[4]
    inner = {id(o) for _, e in stage5[5:] for o in (e.base_sampler, e.base_model)}
    assert len({id(e) for _, e in stage5}) + len(inner) == 49
    assert stage5[5][1].base_sampler is stage5[8][1].base_sampler
    assert stage5[5][1].base_model is stage5[33][1].base_model
    assert stage5[5][1].base_model is not stage5[0][1]
    # a setting changed on one pair's model reaches the seven other pairs of that model only
    stage5[5][1].base_model.set_params(max_depth=3)
    depth = [e.base_model.get_params().get("max_depth") for _, e in stage5[5:]]
    assert depth.count(3) == 8 and stage5[0][1].max_depth is None
    assert second[4][5][1].base_model.max_depth is None
    # every stage holds distinct objects; the four Bypass options too
    for stage in first[:4]:
        assert len({id(e) for _, e in stage}) == len(stage)


def test_module_level_spaces_match_fresh_builds_and_share_nothing():
    ac, aic = lsp.auto_label_stage_plan, lsp.auto_imbalanced_label_stage_plan
    assert lsp.auto_label_stage_plan is ac and lsp.RANDOM_STATE == 42
    for plan, fresh in ((ac, lsp.get_ac_dag()), (aic, lsp.get_aic_dag())):
        assert keys(plan) == keys(fresh)
        for stage, fresh_stage in zip(plan, fresh):
            assert [repr(e) for _, e in stage] == [repr(e) for _, e in fresh_stage]
    assert not set(objects(ac)) & set(objects(aic))


def test_rebinding_a_module_name_changes_the_next_build_only(monkeypatch):
    monkeypatch.setattr(lsp, "RANDOM_STATE", 7)
    got = seeds(lsp.get_ac_dag())
    assert sum(v == 7 for _, v in got) == 35 and not any(v == 42 for _, v in got)
    assert sum(v == 42 for _, v in seeds(lsp.auto_label_stage_plan)) == 35

    class Marked(Bypass):
        pass

    monkeypatch.setattr(lsp, "Bypass", Marked)
    built = lsp.get_aic_dag()
    assert all(type(stage[0][1]) is Marked for stage in built[:4])
    assert type(lsp.auto_imbalanced_label_stage_plan[0][0][1]) is Bypass


def test_module_binds_every_imported_name_and_builders_take_no_arguments():
    for name in UNREAD + ["ImbalancedClassifier", "AllKNN", "XGBClassifier", "Bypass",
                          "LowVarianceFeatureElimination", "ModelbasedFeatureGenerator"]:
        assert hasattr(lsp, name), name
    for builder in (lsp.get_ac_dag, lsp.get_aic_dag):
        with pytest.raises(TypeError):
            builder(1)
        with pytest.raises(TypeError):
            builder(stages=1)


def test_module_does_not_load_without_imbalanced_learn():
    code = ("import sys; sys.modules['imblearn'] = None\n"
            "try:\n import quilta_ts_libs.deps.vorn.utils.label_stage_plan\n"
            "except ImportError as e: print('refused', e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=300)
    assert out.stdout.startswith("refused") and "imblearn" in out.stdout, out.stderr


# -- candidates that fit --------------------------------------------------------------

@pytest.fixture(scope="module")
def small_set():
    """Non-negative, low-cardinality features (as categorical inputs are), imbalanced labels."""
    rng = np.random.RandomState(3)
    X = rng.randint(0, 5, size=(40, 4)).astype(float)
    y = (X[:, 0] + X[:, 1] + rng.randint(0, 3, size=40) > 5).astype(int)
    return X, y


# Failures that come from the data a library estimator accepts, not from this package: a step
# that needs non-negative or dense input, a kernel or covariance the rows do not support, a
# factorisation that breaks down on a constant column.
DATA_DOMAIN = re.compile(
    "Negative values in data|smaller than -skewedness|nu is infeasible|not full rank"
    "|does not support sparse input|Sparse data was passed|Cannot center sparse matrices"
    "|sparse input is not supported|A sparse matrix was passed"
    "|Expected n_neighbors <= n_samples|n_neighbors must be|Found array with 0 sample"
    "|Input X contains NaN"
)


def _fit_predict(stages, path, X, y):
    pipeline = limit_threads(build_pipeline(stages, path), 1)
    pipeline.fit(X, y)
    predicted = pipeline.predict(X)
    assert predicted.shape == y.shape and set(np.unique(predicted)) <= set(np.unique(y))


@pytest.mark.parametrize("builder", [lsp.get_ac_dag, lsp.get_aic_dag])
def test_every_option_fits_in_a_path_of_first_options(builder, small_set):
    X, y = small_set
    stages = builder()
    paths = {tuple([0] * 4 + [0])}
    # the imbalanced space repeats the first four stages (checked above): its own is the last
    first = 0 if builder is lsp.get_ac_dag else 4
    for position, stage in enumerate(stages[first:], start=first):
        for index in range(len(stage)):
            path = [0] * 5
            path[position] = index
            paths.add(tuple(path))
    for path in sorted(paths):
        _fit_predict(stages, path, X, y)


@pytest.mark.parametrize("builder", [lsp.get_ac_dag, lsp.get_aic_dag])
def test_a_seeded_sample_of_whole_paths_fits_and_predicts(builder, small_set):
    X, y = small_set
    stages = builder()
    rng = np.random.RandomState(0)
    sizes = [len(stage) for stage in stages]
    fitted, failures = 0, []
    for path_id in rng.choice(int(np.prod(sizes)), 50, replace=False):
        path = np.unravel_index(path_id, sizes)
        try:
            _fit_predict(stages, path, X, y)
            fitted += 1
        except Exception as exc:  # only data-domain refusals of library steps are expected
            failures.append((keys([[stages[i][p] for i, p in enumerate(path)]])[0], repr(exc)))
    unexpected = [f for f in failures if not DATA_DOMAIN.search(f[1])]
    assert not unexpected, unexpected
    assert fitted >= 30

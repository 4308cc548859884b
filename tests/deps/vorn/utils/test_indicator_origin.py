"""Root-cause explanations of a fitted episode classifier, checked against scikit-learn's own
decision paths, and the shape checks of the root-cause pipeline."""

from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_selection import SelectKBest
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils import indicator_origin
from quilta_ts_libs.deps.vorn.utils.extractor_batching import get_feature_calc_mapper
from quilta_ts_libs.deps.vorn.utils.indicator_origin import IndicatorOrigin

COLUMNS = ["unit", "episode_data"]


def explainer(kpi_fit, model_pipeline=None):
    origin = IndicatorOrigin(column_names=COLUMNS)
    origin.generate_root_cause_pipeline(kpi_fit["extractor"],
                                        model_pipeline or kpi_fit["model_pipeline"])
    return origin


def expected_paths(model_pipeline, features):
    selected = model_pipeline[0].transform(features)
    tree = model_pipeline[-1]
    return selected, tree.decision_path(selected).toarray().astype(bool)


def test_paths_match_scikit_learn(kpi_fit):
    origin = explainer(kpi_fit)
    episodes, features = kpi_fit["episodes"], kpi_fit["features"]
    trained_columns = list(kpi_fit["extractor"].extracted_features_columns)
    records = origin.predict(episodes)

    model_pipeline = kpi_fit["model_pipeline"]
    tree = model_pipeline[-1]
    selected, on_path = expected_paths(model_pipeline, features)
    kept = [c for c, k in zip(trained_columns, model_pipeline[0].get_support()) if k]
    descriptions = get_feature_calc_mapper()
    assert records.shape == (len(episodes),) and records.dtype == object
    for row, record in enumerate(records):
        assert list(record) == ["episode_id", "prediction", "prediction_proba", "tree_path"]
        assert record["episode_id"] == str(episodes["unit"].iloc[row])
        assert record["prediction"] == tree.predict(selected[row:row + 1]).tolist()
        np.testing.assert_allclose(record["prediction_proba"],
                                   tree.predict_proba(selected[row:row + 1]), rtol=1e-12)
        path = record["tree_path"]
        assert [entry["treenode_id"] for entry in path] == np.flatnonzero(on_path[row]).tolist()
        for entry in path[:-1]:
            f = tree.tree_.feature[entry["treenode_id"]]
            assert entry["feature"] == kept[f]
            assert entry["feature_imp"] == tree.feature_importances_[f]
            assert entry["record_feature_val"] == pytest.approx(selected[row, f], rel=1e-12)
            assert entry["feature_decision_threshold"] == tree.tree_.threshold[entry["treenode_id"]]
            method = kept[f].split("__")[1]
            assert entry["feature_desc"] == descriptions[method].replace("    ", "")
        # The leaf tests no feature: no other feature's fields are reported for it.
        leaf = path[-1]
        assert tree.tree_.feature[leaf["treenode_id"]] < 0
        assert leaf["feature_decision_threshold"] == -2.0
        assert leaf["feature"] is leaf["feature_imp"] is leaf["record_feature_val"] is None
        assert leaf["feature_desc"] is None
    # The shared extractor keeps its fitted columns after a whole run of row transforms.
    assert kpi_fit["extractor"].extracted_features_columns == trained_columns


def test_input_forms(kpi_fit):
    origin = explainer(kpi_fit)
    frame = kpi_fit["episodes"].iloc[:3]
    as_frame = origin.predict(frame)
    as_rows = [list(row) for row in frame.itertuples(index=False)]
    for other in (as_rows, np.array(as_rows, dtype=object)):
        assert [r["tree_path"] for r in origin.predict(other)] == [r["tree_path"] for r in as_frame]
    with pytest.raises(Exception, match="Size of column_names must be equal to n_features"):
        origin.predict([row + [0] for row in as_rows])
    empty = origin.predict(frame.iloc[:0])
    assert empty.shape == (0,) and empty.dtype == np.float64


def test_fewer_than_two_selected_features(kpi_fit):
    model_pipeline = Pipeline([("select", SelectKBest(k=1)),
                               ("tree", DecisionTreeClassifier(max_depth=2, random_state=0))])
    model_pipeline.fit(kpi_fit["features"], kpi_fit["y"])
    records = explainer(kpi_fit, model_pipeline).predict(kpi_fit["episodes"].iloc[:4])
    kept = kpi_fit["features"].columns[model_pipeline[0].get_support()][0]
    for record in records:
        assert [e["feature"] for e in record["tree_path"]][:-1] == [kept] * (
            len(record["tree_path"]) - 1)


def test_forest_model_is_refused_with_a_clear_error(kpi_fit):
    forest = Pipeline([("select", SelectKBest(k=3)),
                       ("forest", RandomForestClassifier(n_estimators=3, random_state=0))])
    forest.fit(kpi_fit["features"], kpi_fit["y"])
    origin = explainer(kpi_fit, forest)
    origin.check_model_search()
    assert origin.model is forest[-1]
    with pytest.raises(Exception, match="must be a fitted DecisionTreeClassifier"):
        origin.predict(kpi_fit["episodes"].iloc[:2])


def test_failing_row_leaves_the_extractor_unchanged(kpi_fit):
    origin = explainer(kpi_fit)
    trained_columns = list(kpi_fit["extractor"].extracted_features_columns)
    renamed = kpi_fit["episodes"].iloc[:2].copy()
    renamed["episode_data"] = [d.rename(columns={"temp": "pressure"}) for d in
                               renamed["episode_data"]]
    with pytest.raises(KeyError):
        origin.predict(renamed)
    assert kpi_fit["extractor"].extracted_features_columns == trained_columns


def test_descriptions_lose_runs_of_four_blanks_then_double_line_breaks(kpi_fit, monkeypatch):
    texts = {"mean": "        eight\n\n\nx", "median": "", "std": "",
             "abs_energy": "   three", "mean_abs_change": "      six"}
    monkeypatch.setattr(indicator_origin, "get_feature_calc_mapper", lambda: dict(texts))
    record = explainer(kpi_fit).predict(kpi_fit["episodes"])
    seen = {e["feature"].split("__")[1]: e["feature_desc"]
            for r in record for e in r["tree_path"][:-1]}
    expected = {"mean": "eight\nx", "abs_energy": "   three", "mean_abs_change": "  six"}
    assert set(seen) == set(expected)
    assert seen == expected


# --- Installing and checking the root-cause pipeline ----------------------------------------

def test_generate_root_cause_pipeline(kpi_fit):
    origin = IndicatorOrigin(COLUMNS)
    before = ModelSearch()
    origin.model_search = before
    with pytest.raises(Exception, match="episode_feature_ectractor object not provided"):
        origin.generate_root_cause_pipeline()
    assert origin.episode_feature_extractor is None and origin.model_pipeline is None
    with pytest.raises(Exception, match="model_pipeline object not provided"):
        origin.generate_root_cause_pipeline(kpi_fit["extractor"])
    assert origin.episode_feature_extractor is kpi_fit["extractor"]
    assert origin.model_search is before

    model_pipeline = kpi_fit["model_pipeline"]
    origin.generate_root_cause_pipeline(kpi_fit["extractor"], model_pipeline)
    assert origin.model_search is not before and origin.model_search.best_score is None
    assert origin.model_search.best_estimator.steps == [("feature engg", kpi_fit["extractor"]),
                                                        ("model", model_pipeline)]
    origin.check_model_search()
    assert origin.feature_selector is model_pipeline[0] and origin.model is model_pipeline[-1]
    assert clone(IndicatorOrigin(COLUMNS)).get_params()["column_names"] == COLUMNS


def _search(steps):
    search = ModelSearch()
    search.set_best_estimator(SimpleNamespace(steps=steps))
    return search


def _model(steps):
    return SimpleNamespace(steps=steps)


@pytest.fixture(scope="module")
def parts(kpi_fit):
    return kpi_fit["extractor"], SelectKBest(k=1), DecisionTreeClassifier()


SHAPE_ERRORS = [
    (lambda e, s, t: None, "VORN pipeline not provided in the Indicator Origin."),
    (lambda e, s, t: "pipeline", "Pipeline object provided is not a valid VORN pipeline."),
    (lambda e, s, t: _search([("x", s), ("m", _model([("s", s), ("t", t)]))]),
     "Not valid episode_feature_extractor object inside pipeline.best_estimator.steps tuple."),
    (lambda e, s, t: _search([s, ("m", _model([("s", s), ("t", t)]))]),
     "episode_feature_extractor object should be first item in the pipeline stages."),
    (lambda e, s, t: _search([e, ["m", _model([("s", s), ("t", t)])]]),
     "MODEL_search object or its tuple containing fitted feature_selector and model should be"),
    (lambda e, s, t: _search([("x", e), ("m", _model([("t", t), ("t", t)]))]),
     "Not valid SelectKBest object     inside pipeline.best_estimator.steps tuple."),
    (lambda e, s, t: _search([("x", e), ("m", _model([["s", t], ("t", t)]))]),
     "feature_selector object not present at the right place in the modelling pipeline."),
    (lambda e, s, t: _search([("x", e), ("m", _model([("s", s), ("s", s)]))]),
     "Not valid model object     inside pipeline.best_estimator.steps tuple. Provide a sklearn's"),
    (lambda e, s, t: _search([("x", e), ("m", _model([("s", s), ["t", s]]))]),
     "Decision Tree model should second item in the pipeline stages."),
]


@pytest.mark.parametrize("build, message", SHAPE_ERRORS)
def test_shape_errors(parts, build, message):
    origin = IndicatorOrigin(COLUMNS, model_search=build(*parts))
    with pytest.raises(Exception) as info:
        origin.predict(pd.DataFrame(columns=COLUMNS))
    assert str(info.value).startswith(message)


def test_bare_extractor_step_and_unrun_extractor(parts):
    extractor, selector, tree = parts
    origin = IndicatorOrigin(COLUMNS, model_search=_search(
        [extractor, ("m", _model([("s", selector), ("t", tree)]))]))
    origin.check_model_search()
    assert origin.episode_feature_extractor is extractor
    unrun = clone(extractor)
    origin.model_search = _search([unrun, ("m", _model([("s", selector), ("t", tree)]))])
    with pytest.raises(Exception, match="Column names of extracted features not provided. Run"):
        origin.predict(pd.DataFrame(columns=COLUMNS))


@pytest.mark.parametrize("name, method", [
    ("temp__mean", "mean"), ("vib__quantile__q_0.9", "quantile"),
    ("cpu", None), ("disk__io", None), ("rack__7__b", None), ("", None),
])
def test_tree_path_descriptions_of_ordinary_column_names(name, method):
    mapper = get_feature_calc_mapper()
    got = indicator_origin._description(mapper, name)
    assert got == (None if method is None else mapper[method].replace("    ", "").replace("\n\n", ""))

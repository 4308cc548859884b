"""Parameter settings read back from feature names, and the feature tree report of a fitted
pipeline: its displayed HTML tables, the returned table and the tree drawn by Graphviz."""

import math
from types import SimpleNamespace

import numpy as np
import pytest
from IPython.display import HTML
from sklearn.feature_selection import SelectKBest
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils import indicator_helpers
from quilta_ts_libs.deps.vorn.utils.extractor_batching import get_feature_calc_mapper
from quilta_ts_libs.deps.vorn.utils.indicator_helpers import (
    get_config_from_string,
    temporal_feature_tree_kpi,
)

K, M = "kind", "method"

CONFIG_CASES = [
    ([], None),
    ([K], None),
    ([K, M], None),
    ([K, M, "q_0.8"], {"q": 0.8}),
    ([K, M, "lag_2"], {"lag": 2}),
    ([K, M, "f_agg_'mean'", "max_lag_40"], {"f_agg": "mean", "max_lag": 40}),
    ([K, M, "widths_(2, 5, 10, 20)"], {"widths": (2, 5, 10, 20)}),
    ([K, M, "lag_-1"], {"lag": -1}),
    ([K, M, "a_1", "a_2"], {"a": 2}),
    ([K, M, "lag_1_2"], {"lag_1": 2}),
    ([K, M, "flag_True", "none_None"], {"flag": True, "none": None}),
]


@pytest.mark.parametrize("parts, expected", CONFIG_CASES)
def test_config_from_string(parts, expected):
    got = get_config_from_string(parts)
    assert got == expected and type(got) is type(expected)
    if expected:
        assert list(got) == list(expected)
        assert all(type(got[k]) is type(v) for k, v in expected.items())


def test_config_special_words_in_any_case():
    got = get_config_from_string([K, M, "r_NaN", "lo_-INF", "hi_Inf", "x_nan"])
    assert math.isnan(got["r"]) and math.isnan(got["x"])
    assert got["lo"] == -math.inf and got["hi"] == math.inf
    assert list(got) == ["r", "lo", "hi", "x"]


@pytest.mark.parametrize("part, error", [
    ("lag", IndexError), ("f_agg_mean", ValueError), ("hi_+inf", ValueError),
    ("x_", SyntaxError), ("t_true", ValueError),
])
def test_config_errors(part, error):
    parts = [K, M, part]
    with pytest.raises(error):
        get_config_from_string(parts)
    assert parts == [K, M, part]


# --- The report --------------------------------------------------------------------------------

@pytest.fixture
def shown(monkeypatch):
    """The objects the report hands to IPython's display in a notebook, in order."""
    captured = []
    monkeypatch.setattr(indicator_helpers, "display", captured.append)
    monkeypatch.setattr(indicator_helpers, "_in_notebook", lambda: True)
    return captured


def fitted_search(kpi_fit):
    model_pipeline = kpi_fit["model_pipeline"]
    search = ModelSearch()
    search.set_best_estimator(Pipeline([("extract", kpi_fit["extractor"]),
                                        ("select", model_pipeline[0]),
                                        ("tree", model_pipeline[-1])]))
    return search


def test_report_tables_and_graph(kpi_fit, shown):
    graph, table = temporal_feature_tree_kpi(fitted_search(kpi_fit))
    selector, tree = kpi_fit["model_pipeline"][0], kpi_fit["model_pipeline"][-1]
    kept = [c for c, k in zip(kpi_fit["extractor"].extracted_features_columns,
                              selector.get_support()) if k]
    importances = tree.feature_importances_
    nonzero = [i for i in range(len(kept)) if importances[i] != 0]
    assert 0 < len(nonzero) < len(kept)  # the fixture's tree leaves some kept feature unused

    assert list(table.columns) == ["Node", "feature", "feature importance",
                                   "feature calculation method", "parameters"]
    order = sorted(nonzero, key=lambda i: -round(importances[i], 5))
    assert table["Node"].tolist() == ["X%d" % i for i in order]
    assert table["feature"].tolist() == [kept[i] for i in order]
    np.testing.assert_allclose(table["feature importance"], np.round(importances[order], 5))
    assert table["feature calculation method"].tolist() == [kept[i].split("__")[1] for i in order]
    assert table.index.tolist() == [nonzero.index(i) for i in order]

    assert len(shown) == 2 and all(isinstance(h, HTML) for h in shown)
    descriptions, nodes = shown[0].data, shown[1].data
    mapper = get_feature_calc_mapper()
    methods = list(dict.fromkeys(kept[i].split("__")[1] for i in nonzero))
    for method in methods:
        assert "<td style=\"text-align: right;\">%s</td>" % method in descriptions
        assert mapper[method].strip() in descriptions
    assert descriptions.count("<tr>") == len(methods) + 1
    positions = [nodes.index(">X%d<" % i) for i in order]
    assert positions == sorted(positions)

    png = graph.create_png()
    assert png.startswith(b"\x89PNG")
    dot = graph.to_string()
    assert all("node &#35;%d<br/>" % n in dot for n in range(tree.tree_.node_count))
    # Features are labelled by the index that the "Node" cells show.
    assert all("x<SUB>%d</SUB>" % i in dot for i in nonzero)


@pytest.mark.parametrize("verbosity, shown_tables, columns", [
    ("low", 1, ["Node", "feature", "feature importance"]),
    ("medium", 1, ["Node", "feature", "feature importance", "feature calculation method",
                   "parameters"]),
])
def test_report_verbosity(kpi_fit, shown, verbosity, shown_tables, columns):
    _, table = temporal_feature_tree_kpi(fitted_search(kpi_fit), verbosity=verbosity)
    assert list(table.columns) == columns
    assert len(shown) == shown_tables
    assert shown[-1].data.count("<th ") == len(columns)


def test_report_escapes_names_from_user_data(kpi_fit, shown):
    search = fitted_search(kpi_fit)
    names = ["<img src=x onerror=alert(1)>__mean__p_1"] * len(
        kpi_fit["extractor"].extracted_features_columns)
    _, table = temporal_feature_tree_kpi(search, extracted_feature_columns=names)
    assert table["parameters"].iloc[0] == {"p": 1}
    assert all("<img" not in h.data and "&lt;img src=x" in h.data for h in shown[1:])


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # one class
def test_report_errors(kpi_fit, shown):
    with pytest.raises(Exception, match="Train the model first by calling execute/fit method"):
        temporal_feature_tree_kpi(ModelSearch())

    selector, tree = kpi_fit["model_pipeline"][0], kpi_fit["model_pipeline"][-1]
    no_extractor = ModelSearch()
    no_extractor.set_best_estimator(SimpleNamespace(steps=[("s", selector), ("t", tree)]))
    with pytest.raises(Exception) as info:
        temporal_feature_tree_kpi(no_extractor)
    assert str(info.value) == (
        "Column names of extracted features not provided.               Either run episodic "
        "feature extractor in pipeline or provide the                column names using "
        '"episodic_extractor.extracted_features_columns" from the object.)')
    # Given the names, a pipeline without extractor step works.
    _, table = temporal_feature_tree_kpi(
        no_extractor, kpi_fit["extractor"].extracted_features_columns)
    assert len(table) > 0

    no_tree = ModelSearch()
    no_tree.set_best_estimator(SimpleNamespace(steps=[("s", selector)]))
    with pytest.raises(Exception, match="No DecisionTreeClassifier step"):
        temporal_feature_tree_kpi(no_tree, kpi_fit["extractor"].extracted_features_columns)

    one_class = Pipeline([("s", SelectKBest(k=2)), ("t", DecisionTreeClassifier())])
    one_class.fit(kpi_fit["features"], np.zeros(len(kpi_fit["features"])))
    single_leaf = ModelSearch()
    single_leaf.set_best_estimator(one_class)
    with pytest.raises(ValueError, match="The feature importance in the data for all the columns"):
        temporal_feature_tree_kpi(single_leaf, kpi_fit["extractor"].extracted_features_columns)
    assert len(shown) == 2  # only the successful call above displayed anything


@pytest.mark.parametrize("seed", range(3))
def test_report_takes_ordinary_column_names(shown, seed):
    # A tree fitted on ordinary columns, named as a user names them (with or without "_" or
    # "__"), beside extracted feature names: no name breaks the report.
    rng = np.random.default_rng(seed)
    pool = ["cpu", "mem_used", "disk__io", "rack__7__b", "x", "temp__mean", "vib__quantile__q_0.9",
            "p__maximum__odd"]
    names = list(rng.permutation(pool)[:6])
    X = rng.normal(size=(60, len(names)))
    y = (X[:, :3].sum(axis=1) > 0).astype(int)
    fitted = Pipeline([("select", SelectKBest(k=4)), ("tree", DecisionTreeClassifier(max_depth=3, random_state=0))])
    fitted.fit(X, y)
    search = ModelSearch()
    search.set_best_estimator(fitted)
    _, table = temporal_feature_tree_kpi(search, extracted_feature_columns=names)
    mapper = get_feature_calc_mapper()
    assert len(table) > 0
    for feature, method, parameters in zip(table["feature"], table["feature calculation method"],
                                           table["parameters"]):
        parts = feature.split("__")
        known = len(parts) > 1 and parts[1] in mapper
        assert method == (parts[1] if known else None)
        if not known:
            assert parameters is None
    expected = {"temp__mean": None, "vib__quantile__q_0.9": {"q": 0.9}, "p__maximum__odd": None}
    for feature, parameters in zip(table["feature"], table["parameters"]):
        if feature in expected:
            assert parameters == expected[feature]
    described = {m for m in table["feature calculation method"] if m is not None}
    if described:
        assert all(m in shown[0].data for m in described)
    else:
        assert len(shown) == 1  # no description table for ordinary columns alone

"""The feature tree report in a script (tables printed as text) and on the nested root-cause
pipeline of IndicatorOrigin (an error that names the nested step and how to pass it)."""

import pytest
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils import indicator_helpers
from quilta_ts_libs.deps.vorn.utils.indicator_helpers import temporal_feature_tree_kpi
from quilta_ts_libs.deps.vorn.utils.indicator_origin import IndicatorOrigin


def test_tables_print_as_text_in_a_script(kpi_fit, capsys, monkeypatch):
    displayed = []
    monkeypatch.setattr(indicator_helpers, "display", displayed.append)
    search = ModelSearch()
    search.set_best_estimator(Pipeline([("extract", kpi_fit["extractor"]),
                                        ("select", kpi_fit["model_pipeline"][0]),
                                        ("tree", kpi_fit["model_pipeline"][-1])]))
    _, table = temporal_feature_tree_kpi(search)
    out = capsys.readouterr().out
    assert displayed == []
    assert "IPython" not in out and "<table>" not in out
    lines = out.splitlines()
    assert lines[0].split() == ["feature", "calculation", "method", "description"]
    node_header = next(i for i, line in enumerate(lines) if line.split()[:1] == ["Node"])
    assert lines[node_header].split()[:3] == ["Node", "feature", "feature"]
    # one text row per reported feature, most important first, with its full name
    rows = lines[node_header + 1:]
    assert [row.split()[0] for row in rows] == table["Node"].tolist()
    assert all(name in row for name, row in zip(table["feature"], rows))


def test_nested_root_cause_pipeline_error_names_the_step(kpi_fit):
    origin = IndicatorOrigin(column_names=["temp", "vib"])
    origin.generate_root_cause_pipeline(kpi_fit["extractor"], kpi_fit["model_pipeline"])
    with pytest.raises(Exception, match=r"No DecisionTreeClassifier step.*nested step 'model'"):
        temporal_feature_tree_kpi(origin.model_search)
    # the way the message gives: the inner steps lifted to the top level
    flat = ModelSearch()
    flat.set_best_estimator(Pipeline([("feature engg", kpi_fit["extractor"])]
                                     + list(kpi_fit["model_pipeline"].steps)))
    _, table = temporal_feature_tree_kpi(flat, verbosity="low")
    assert len(table) > 0

"""Label split, serverless stage preparation and the PySpark check of the pipeline search."""

import sys

import pandas as pd
import pytest
from sklearn.linear_model import Ridge

from quilta_ts_libs.deps.vorn.pipeline.utils.corvena_helper import replace_vorn_classes
from quilta_ts_libs.deps.vorn.utils.data_utils import data_label_split
from quilta_ts_libs.deps.vorn.utils.release_guard import check_pyspark_version


@pytest.mark.parametrize(
    "prefix, x_columns, y_columns",
    [("y_", ["a"], "y_1"), ("y", ["a"], ["y_1", "y_2"])],
)
def test_data_label_split(prefix, x_columns, y_columns):
    table = pd.DataFrame({"a": [1, 2], "y_1": [3, 4], "y_2": [5, 6]})
    if prefix == "y_":
        table = table.drop(columns="y_2")
    X, y = data_label_split(table, prefix)
    assert list(X.columns) == x_columns
    assert (y.name if isinstance(y, pd.Series) else list(y.columns)) == y_columns
    with pytest.raises(ValueError, match="label prefix"):
        data_label_split(table, "none_")


def test_replace_vorn_classes_copies_steps():
    ridge = Ridge(alpha=3.0)
    stages = [[("ridge", ridge)]]
    replaced = replace_vorn_classes(stages)
    step = replaced[0][0]
    assert step[0] == "ridge" and step[1] is not ridge and step[1].alpha == 3.0
    assert stages[0][0][1] is ridge


def test_check_pyspark_version_without_pyspark(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "pyspark", None)
    with pytest.raises(ImportError):
        check_pyspark_version()
    assert capsys.readouterr().out == "please install 3.0<=pyspark<3.1\n"

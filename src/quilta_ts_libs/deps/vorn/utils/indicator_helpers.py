"""Reading extracted feature names and reporting the features of a fitted decision-tree pipeline."""

import warnings
from operator import itemgetter
import pandas as pd
import ast
import numpy as np
import pydot
from IPython.display import HTML, display
from io import StringIO
from sklearn.feature_selection import SelectKBest
from sklearn.tree import DecisionTreeClassifier, export_graphviz

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from quilta_ts_libs.deps.vorn.utils.table_printer import tabulate
from quilta_ts_libs.deps.vorn.utils.extractor_batching import get_feature_calc_mapper

def _in_notebook():
    """True inside an IPython kernel (a notebook front end), where HTML output is rendered."""
    try:
        from IPython import get_ipython
    except ImportError:  # pragma: no cover - IPython is imported above
        return False
    shell = get_ipython()
    return shell is not None and getattr(shell, "kernel", None) is not None


def _show_table(rows, headers):
    """Shows a table: as HTML in a notebook, as plain text on standard output elsewhere (a
    script or a terminal, where an HTML object would only print its type)."""
    if _in_notebook():
        display(HTML(tabulate(rows, headers=headers, tablefmt="html")))
    else:
        print(pd.DataFrame(rows, columns=headers).to_string(index=False))


def _nested_tree_steps(steps, path=()):
    """Names (joined by "/") of steps holding a DecisionTreeClassifier below the top level:
    inside a nested pipeline or the best estimator of a nested search."""
    found = []
    for name, obj in steps:
        inner = obj
        for attr in ("best_estimator", "best_estimator_"):
            if getattr(inner, attr, None) is not None:
                inner = getattr(inner, attr)
                break
        inner_steps = getattr(inner, "steps", None)
        if not inner_steps:
            continue
        here = path + (str(name),)
        if any(isinstance(step[1], DecisionTreeClassifier) for step in inner_steps):
            found.append("/".join(here))
        found.extend(_nested_tree_steps(inner_steps, here))
    return found


_SPECIAL_VALUES = {"nan": np.nan, "-inf": -np.inf, "inf": np.inf}

_NO_COLUMN_NAMES = (
    "Column names of extracted features not provided.               Either run episodic "
    "feature extractor in pipeline or provide the                column names using "
    '"episodic_extractor.extracted_features_columns" from the object.)'
)
_ALL_ZERO_IMPORTANCE = (
    "The feature importance in the data for all the columns is 0. Please check if you data has "
    "2 or more disctinct classes."
)
_NO_TREE = (
    "No DecisionTreeClassifier step in the best pipeline: the report needs a fitted decision "
    "tree as a step of pipeline.best_estimator.steps."
)


def get_config_from_string(parts):
    """Parameters encoded in an extracted feature's column name.

    Args:
        parts: the column name split up on "__"

    Returns:
        a dictionary with all parameters that are encoded in the column name (None when the
        name has no parameter parts)
    """
    relevant_parts = parts[2:]
    if not relevant_parts:
        return None
    config_kwargs = [s.rsplit("_", 1)[0] for s in relevant_parts]
    config_values = [s.rsplit("_", 1)[1] for s in relevant_parts]
    dict_if_configs = {}
    for key, value in zip(config_kwargs, config_values):
        special = _SPECIAL_VALUES.get(value.lower())
        if special is not None:
            dict_if_configs[key] = special
        else:
            dict_if_configs[key] = ast.literal_eval(value)
    return dict_if_configs


def _method_and_parameters(name, mapper):
    """(feature calculation method, parameter settings) of the feature column `name`; (None,
    None) for a column that is not an extracted feature (an ordinary column name: no "__", or
    a second part that names no calculation method), and None parameters where the name's
    parameter parts do not read back."""
    parts = str(name).split("__")
    if len(parts) < 2 or parts[1] not in mapper:
        return None, None
    try:
        return parts[1], get_config_from_string(parts)
    except (IndexError, ValueError, SyntaxError):
        return parts[1], None


def _clean_description(text):
    return text.replace("    ", "").replace("\n\n", "")


def temporal_feature_tree_kpi(pipeline, extracted_feature_columns=None, verbosity="high"):
    """Function to extract and visualise the performance of the model.

    Args:
        pipeline: fitted pipeline search whose best pipeline holds a SelectKBest selector and a
            DecisionTreeClassifier as steps
        extracted_feature_columns: column names of the extracted features, for when the feature
            extractor ran apart from the pipeline (default: read from the extractor step)
        verbosity: "high" or "low", depending on the information returned

    The tables are shown as HTML in a notebook and printed as plain text elsewhere. The tree's
    nodes name features by their index among the kept features (``X1``), the index the "Node"
    column of the table gives with the feature's name. The selector and the tree must be direct
    steps of the best pipeline; for a nested one (``IndicatorOrigin``'s root-cause pipeline) the
    error names the nested step and how to pass it. A column that is not an extracted feature
    (an ordinary name) is reported without calculation method and parameters, and has no
    description row.

    Returns:
        a tree graph object that can be shown in a notebook (it renders through Graphviz, e.g.
        ``graph.create_png()``), and a summary table of the features used and their feature
        importance
    """
    if pipeline.best_estimator is None:
        raise Exception("Train the model first by calling execute/fit method")
    column_names = extracted_feature_columns
    if column_names is None:
        for step in pipeline.best_estimator.steps:
            if isinstance(step[1], TSFreshFeatureExtractor):
                column_names = step[1].extracted_features_columns
        if column_names is None:
            raise Exception(_NO_COLUMN_NAMES)

    features_used = []
    model = None
    for step in pipeline.best_estimator.steps:
        if isinstance(step[1], SelectKBest):
            mask = step[1].get_support()
            for i, name in enumerate(column_names):
                if mask[i]:
                    features_used.append(name)
        if isinstance(step[1], DecisionTreeClassifier):
            model = step[1]
    if model is None:
        nested = _nested_tree_steps(pipeline.best_estimator.steps)
        if nested:
            raise Exception(
                _NO_TREE + " The tree sits inside the nested step %r; the report reads direct "
                "steps only, so pass a ModelSearch whose best estimator lists the extractor, the "
                "SelectKBest and the tree as its own steps, e.g. set_best_estimator(Pipeline("
                "[extractor step] + inner_pipeline.steps))." % nested[0])
        raise Exception(_NO_TREE)

    feature_imp = model.feature_importances_
    feature_calc_desc_mapper = get_feature_calc_mapper()

    node_rows = [["Node", "feature", "feature importance", "feature calculation method",
                  "parameters"]]
    desc_rows = [["feature calculation method", "description"]]
    minimal_rows = [["Node", "feature", "feature importance"]]
    for i, feat in enumerate(features_used):
        if feature_imp[i] != 0:
            importance = round(feature_imp[i], 5)
            method, parameters = _method_and_parameters(feat, feature_calc_desc_mapper)
            node_rows.append(["X" + str(i), feat, importance, method, parameters])
            minimal_rows.append(["X" + str(i), feat, importance])
            if method is not None:
                desc_ = [method, _clean_description(feature_calc_desc_mapper[method])]
                if desc_ not in desc_rows:
                    desc_rows.append(desc_)
    if len(node_rows) == 1:
        raise ValueError(_ALL_ZERO_IMPORTANCE)

    if verbosity == "low":
        node_rows = minimal_rows
    headers = node_rows.pop(0)
    features_table = pd.DataFrame(node_rows, columns=headers).sort_values(
        "feature importance", ascending=False)
    node_rows = sorted(node_rows, key=itemgetter(2), reverse=True)

    if verbosity == "high" and len(desc_rows) > 1:
        header_desc = desc_rows.pop(0)
        _show_table(desc_rows, header_desc)
    _show_table(node_rows, headers)

    dot_data = StringIO()
    export_graphviz(model, out_file=dot_data, label="all", node_ids=True, filled=True,
                    rounded=True, proportion=True, impurity=False, special_characters=True)
    with warnings.catch_warnings():
        # pydot's DOT grammar still uses names that its parsing library deprecates.
        warnings.simplefilter("ignore", DeprecationWarning)
        graph = pydot.graph_from_dot_data(dot_data.getvalue())[0]
    return graph, features_table

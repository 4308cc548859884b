"""Temporal Feature Tree KPI"""

import importlib

import numpy as np
import pandas as pd
import sklearn  # noqa: F401
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_selection import SelectKBest
from sklearn.pipeline import Pipeline
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.tree import DecisionTreeClassifier

import quilta_ts_libs.deps.vorn as vorn
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils.extractor_batching import get_feature_calc_mapper

_EXTRACTOR_MODULE = "quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor"

_E1 = ("Not valid episode_feature_extractor object inside pipeline.best_estimator.steps tuple. "
       "Provide a valid object - \n eg: `('Episode Feature Extractor', episodic_extractor)`")
_E2 = ("Not valid SelectKBest object     inside pipeline.best_estimator.steps tuple. Provide a "
       "valid object - \n eg:     `('Episode Feature Extractor', episodic_extractor)`")
_E3 = ("Not valid model object     inside pipeline.best_estimator.steps tuple. Provide a "
       "sklearn's DecisionTreesClassfier or    RandomForestClassifier")
_NOT_A_SINGLE_TREE = ("The root-cause explanation follows the decision path of one tree: the "
                      "model must be a fitted DecisionTreeClassifier, not a {}.")


def _extractor_class():
    # The class is looked up on the package at call time; loading its module first makes the
    # attribute path reachable whoever created the extractor.
    importlib.import_module(_EXTRACTOR_MODULE)
    return vorn.feature_engineering.timeseries.episode_feature_extractor.TSFreshFeatureExtractor


def _model_search_class():
    return vorn.pipeline.model_search.ModelSearch


def _description(mapper, feature_name):
    """The description of the calculation method of the extracted feature `feature_name`; None
    for a name that is not an extracted feature's (no "__", or no known method)."""
    parts = str(feature_name).split("__")
    if len(parts) < 2 or parts[1] not in mapper:
        return None
    return str(mapper[parts[1]].replace("    ", "").replace("\n\n", ""))


class IndicatorOrigin(ModelSearch):
    """Information for Temporal Feature Tree."""

    def __init__(self, column_names, model_search=None, model_pipeline=None,
                 episode_feature_extractor=None):
        self.model_search = model_search
        self.column_names = column_names
        self.episode_feature_extractor = episode_feature_extractor
        self.feature_selector = None
        self.model = None
        self.model_pipeline = model_pipeline

    # The search settings that ModelSearch prints are not set on this object.
    __repr__ = BaseEstimator.__repr__
    __str__ = BaseEstimator.__repr__

    def check_model_search(self):
        """Find the fitted extractor, feature selector and tree model inside the best estimator of
        `model_search` and store them; raises Exception when the pipeline has another shape."""
        if self.model_search is None:
            # Nothing to explain yet: scikit-learn's NotFittedError, an Exception as before.
            raise NotFittedError("VORN pipeline not provided in the Indicator Origin.")
        if not isinstance(self.model_search, _model_search_class()):
            raise Exception("Pipeline object provided is not a valid VORN pipeline.")

        extractor_class = _extractor_class()
        step0 = self.model_search.best_estimator.steps[0]
        if isinstance(step0, tuple):
            if isinstance(step0[1], extractor_class):
                self.episode_feature_extractor = step0[1]
            else:
                raise Exception(_E1)
        elif isinstance(step0, extractor_class):
            self.episode_feature_extractor = step0
        else:
            raise Exception(
                "episode_feature_extractor object should be first item in the pipeline stages.")

        step1 = self.model_search.best_estimator.steps[1]
        if not isinstance(step1, (tuple, _model_search_class())):
            raise Exception(
                "MODEL_search object or its tuple containing fitted feature_selector and model "
                "should be second item in the pipeline stages.")
        model_pipeline = step1[1]

        selector_step = model_pipeline.steps[0]
        is_tuple = isinstance(selector_step, tuple)
        candidate = selector_step[1]
        if isinstance(candidate, SelectKBest):
            self.feature_selector = candidate
        elif is_tuple:
            raise Exception(_E2)
        else:
            raise Exception(
                "feature_selector object not present at the right place in the modelling "
                "pipeline.")

        model_step = model_pipeline.steps[1]
        is_tuple = isinstance(model_step, tuple)
        candidate = model_step[1]
        if isinstance(candidate, (DecisionTreeClassifier, RandomForestClassifier)):
            self.model = candidate
        elif is_tuple:
            raise Exception(_E3)
        else:
            raise Exception("Decision Tree model should second item in the pipeline stages.")
        return None

    def generate_root_cause_pipeline(self, episode_feature_extractor=None, model_pipeline=None):
        """Install a root-cause pipeline made of a fitted episode feature extractor and a fitted
        model pipeline (a SelectKBest step, then a tree step) as the best estimator of a new
        ModelSearch held in `model_search`."""
        self.episode_feature_extractor = episode_feature_extractor
        self.model_pipeline = model_pipeline
        if self.episode_feature_extractor is None:
            raise Exception(
                "episode_feature_ectractor object not provided. Provide a valid "
                "episode_feature_extractor object before calling generate_root_cause_pipeline.")
        if self.model_pipeline is None:
            raise Exception(
                "model_pipeline object not provided. Provide a valid model_pipeline before "
                "calling generate_root_cause_pipeline.")
        pipeline = Pipeline(steps=[("feature engg", self.episode_feature_extractor),
                                   ("model", self.model_pipeline)])
        self.model_search = ModelSearch()
        self.model_search.set_best_estimator(pipeline)
        return None

    def predict(self, X):
        """Prediction function through which the DVK model-deployment service returns the KPI
        from the tree.

        For every row (episode) of `X` (a DataFrame, an array or a list of rows with the
        columns `column_names`), a record with its "episode_id", "prediction",
        "prediction_proba" and "tree_path": per node of its decision path, from the root to the
        leaf, the node id, the feature tested, its importance, the episode's value of it, the
        threshold and the description of the feature's calculation method (the feature fields
        of the leaf, which tests nothing, are None). Returns a one-dimensional array of the
        records.
        """
        self.check_model_search()
        if isinstance(X, (list, np.ndarray)):
            X = pd.DataFrame(X)
            if len(self.column_names) == X.shape[1]:
                X.columns = self.column_names
            else:
                raise Exception("Size of column_names must be equal to n_features in the input")

        extractor = self.episode_feature_extractor
        training_columns = extractor.extracted_features_columns
        if training_columns is None:
            raise Exception(
                "Column names of extracted features not provided. Run episodic feature extractor "
                "in pipeline")

        mask = self.feature_selector.get_support()
        features_used = [name for i, name in enumerate(training_columns) if mask[i]]

        feature_imp = self.model.feature_importances_
        feature_calc_desc_mapper = get_feature_calc_mapper()

        if not isinstance(self.model, DecisionTreeClassifier):
            raise Exception(_NOT_A_SINGLE_TREE.format(type(self.model).__name__))
        node_feature = self.model.tree_.feature
        node_threshold = self.model.tree_.threshold
        # A leaf tests no feature (scikit-learn marks it with a negative index): its feature
        # fields stay None rather than naming some other feature.
        feature_names = [features_used[f] if f >= 0 else None for f in node_feature]
        feature_imp_tree = [float(feature_imp[f]) if f >= 0 else None for f in node_feature]
        descriptions = {}

        record_tree_info = []
        columns = [extractor.episode_id, extractor.episode_data_column]
        for i in range(len(X.index)):
            row = X.iloc[[i]][columns]
            episode_id = row.iloc[0, 0]
            try:
                x1 = extractor.transform(row)
                x1 = pd.DataFrame(x1, columns=extractor.extracted_features_columns)
                x1 = x1[training_columns]
            finally:
                # The extractor is shared with its pipeline: its fitted columns stay as they were
                # whatever happens to this row.
                extractor.extracted_features_columns = training_columns
            x2 = self.feature_selector.transform(x1)
            x2 = np.asarray(x2)
            prediction = self.model.predict(x2)
            prediction_proba = self.model.predict_proba(x2)
            node_index = self.model.decision_path(x2).indices

            tree_path = []
            for n in node_index:
                f = node_feature[n]
                if f >= 0:
                    if n not in descriptions:
                        descriptions[n] = _description(feature_calc_desc_mapper,
                                                       feature_names[n])
                    value, desc = float(x2[0, f]), descriptions[n]
                else:
                    value, desc = None, None
                tree_path.append({
                    "treenode_id": int(n),
                    "feature": feature_names[n],
                    "feature_imp": feature_imp_tree[n],
                    "record_feature_val": value,
                    "feature_decision_threshold": float(node_threshold[n]),
                    "feature_desc": desc,
                })
            record_tree_info.append({
                "episode_id": str(episode_id),
                "prediction": prediction.tolist(),
                "prediction_proba": prediction_proba.tolist(),
                "tree_path": tree_path,
            })
        return np.array(record_tree_info)

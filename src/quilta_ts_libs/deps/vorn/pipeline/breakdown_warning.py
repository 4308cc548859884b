"""Breakdown warning: a failure-prediction search over feature generators and classifiers.

The caller gives a sensor table (readings per asset and time) and a failure table (failures
per asset and time, with a failure type). The pipeline cleans both, lays prediction times over
every asset, labels each prediction time with the failure that follows it within the pre-failure
window, computes features with every feature generator option and cross-validates every
(feature option, model builder) pair with folds grouped by asset. The winner is refitted on
all labelled rows and predicts from new sensor tables.
"""

import copy
import importlib
import warnings

import numpy as np
import pandas as pd
from sklearn.model_selection import GroupKFold, cross_val_score
from sklearn.exceptions import NotFittedError
from sklearn.pipeline import FeatureUnion
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch

_PREPROCESSING = "quilta_ts_libs.deps.vorn.failure_prediction.preprocessing"
_NOT_EXECUTED = "Execute the pipeline before calling 'fit' method."
_KEY_ASSET = "asset_id"
_KEY_TIME = "datetime"
_LABEL_MARK = "target_label"
_FEATURE_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"
_GENERATOR_SETTINGS = (
    "asset_id_column",
    "sensor_feature_columns",
    "sensor_datetime_column",
    "sensor_datetime_format",
)


def _feature_names(transformation):
    """Output column names of a feature option, in output order.

    A union of generators names each column "<generator name>__<feature name>"; a single
    generator gives its own names.
    """
    if isinstance(transformation, FeatureUnion):
        names = []
        for name, generator in transformation.transformer_list:
            if generator is None or (isinstance(generator, str) and generator == "drop"):
                continue
            names.extend("%s__%s" % (name, feature) for feature in _feature_names(generator))
        return names
    if hasattr(transformation, "get_feature_names"):
        return list(transformation.get_feature_names())
    return list(transformation.get_feature_names_out())


def _header(name):
    if "__" in name:
        segment = name.split("__")[1]
        if _KEY_ASSET in segment:
            return _KEY_ASSET
        if _KEY_TIME in segment:
            return _KEY_TIME
    return name


def _model_kind(model):
    """"search", "automated", "smart" or "sklearn" (a scikit-learn style estimator)."""
    if isinstance(model, ModelSearch):
        return "search"
    if callable(getattr(model, "automate", None)):
        return "automated"
    if callable(getattr(model, "get_best_score", None)) and callable(getattr(model, "fit", None)):
        return "smart"
    if callable(getattr(model, "fit", None)) and callable(getattr(model, "get_params", None)):
        return "sklearn"
    raise Exception("Unknwon model for execution")


def _is_fitted(model):
    """Whether a model returned by a model builder is fitted (objects that cannot tell count
    as fitted)."""
    try:
        check_is_fitted(model)
    except NotFittedError:
        return False
    except (TypeError, AttributeError):
        return True
    return True


class BreakdownWarningPipeline(ModelSearch):
    """Predicts imminent asset failures from a sensor table and a failure table.

    Parameters
    ----------
    asset_id_column : str
        Column of the asset identifier, in both tables.
    sensor_feature_columns : list of str
        Sensor-table columns the feature generators read.
    failure_type_column : str
        Failure-table column of the failure type; the label column of the labelled table
        takes this name.
    sensor_datetime_column, failure_datetime_column : str
        Time columns of the sensor and failure tables.
    failure_detection_window : str or Timedelta
        Pre-failure window, a time span such as "7D": a prediction time t is labelled with
        the asset's first failure in (t, t + window], else "no_failure".
    sensor_datetime_format, failure_datetime_format : str or None
        ``strftime`` formats of the two time columns (None lets pandas infer them).
    prediction_interval : str
        Spacing of the prediction times of each asset, an offset such as "1D", from its
        first to its last sensor reading.
    """

    def __init__(
        self,
        asset_id_column,
        sensor_feature_columns,
        failure_type_column,
        sensor_datetime_column,
        failure_datetime_column,
        failure_detection_window,
        sensor_datetime_format,
        failure_datetime_format,
        prediction_interval,
    ):
        super().__init__()
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.failure_type_column = failure_type_column
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format
        self.failure_datetime_column = failure_datetime_column
        self.failure_datetime_format = failure_datetime_format
        self.failure_detection_window = failure_detection_window
        self.prediction_interval = prediction_interval
        self.feature_generators = None
        self.model_builders = None
        self.cv = None
        self._X_names = None

    # --- Tables -------------------------------------------------------------------------------

    def _preprocess_sensor_table(self, sensor_table):
        """Without duplicate (asset, time text) rows; time column parsed."""
        table = sensor_table.drop_duplicates(
            subset=[self.asset_id_column, self.sensor_datetime_column]
        )
        parsed = pd.to_datetime(
            table[self.sensor_datetime_column], format=self.sensor_datetime_format
        )
        return table.assign(**{self.sensor_datetime_column: parsed})

    def _preprocess_failure_table(self, failure_table):
        """Without duplicate (asset, time text) rows; time column parsed; incomplete rows gone."""
        table = failure_table.drop_duplicates(
            subset=[self.asset_id_column, self.failure_datetime_column]
        )
        parsed = pd.to_datetime(
            table[self.failure_datetime_column], format=self.failure_datetime_format
        )
        return table.assign(**{self.failure_datetime_column: parsed}).dropna()

    def _prepare_base_prediction_table(self, sensor_table):
        """The key table ("asset_id", "datetime") of every prediction row."""
        generate_key_col = importlib.import_module(_PREPROCESSING).generate_key_col
        return generate_key_col(
            sensor_table,
            self.sensor_datetime_column,
            self.asset_id_column,
            self.prediction_interval,
        )

    def _prepare_failure_prediction_table(self, failure_table, failure_keys):
        """The key rows with their failure labels."""
        generate_failure_targets = importlib.import_module(_PREPROCESSING).generate_failure_targets
        return generate_failure_targets(
            failure_table,
            failure_keys,
            self.failure_detection_window,
            self.asset_id_column,
            self.failure_datetime_column,
            self.failure_type_column,
        )

    def _check_column_names(self, sensor_table, failure_table):
        required = list(self.sensor_feature_columns) + [
            self.asset_id_column,
            self.sensor_datetime_column,
        ]
        for name in required:
            if name not in sensor_table.columns:
                raise Exception("Sensor table is missing a column name - ", name)
        for name in (self.asset_id_column, self.failure_datetime_column):
            if name not in failure_table.columns:
                raise Exception("Failure table is missing a column name - ", name)

    # --- Stages -------------------------------------------------------------------------------

    def _auto_set_param_for_feature_extractor(self, feature_generators):
        """A deep copy of the generator groups with missing sensor-table settings filled in."""
        generators = copy.deepcopy(feature_generators)
        for group in generators:
            for pair in group:
                generator = pair[1]
                for setting in _GENERATOR_SETTINGS:
                    if not getattr(generator, setting):
                        generator._update_param(setting, getattr(self, setting))
        return generators

    def _check_pipeline_stages(self):
        if self.feature_generators is None:
            raise Exception("Feature Generators are not set")
        if self.model_builders is None:
            raise Exception("Models Builders are not set")

    def set_stages(self, feature_generators, model_builders):
        """Feature-generator groups (a group of several becomes one union) × model builders.

        Parameters
        ----------
        feature_generators : list of list of (str, generator)
            Each inner list is one feature option; settings a generator leaves empty (asset,
            sensor columns, time column and format) are filled from this pipeline.
        model_builders : list of (str, model)
            Classifiers: scikit-learn style estimators, `ModelSearch` objects, or objects
            with ``automate(X, y)`` or ``fit(X, y).get_best_score()``.
        """
        groups = self._auto_set_param_for_feature_extractor(feature_generators)
        options = []
        for group in groups:
            if len(group) > 1:
                name = "+".join(pair[0] for pair in group)
                options.append((name, FeatureUnion(transformer_list=group)))
            else:
                options.append(group[0])
        self.feature_generators = options
        self.model_builders = model_builders
        self._vorngraph.set_stages([self.feature_generators, self.model_builders])

    def create_graph(self):
        """Deprecated: path of a PNG picture of the stage graph. Raises ``Exception`` before
        `set_stages`."""
        self._check_pipeline_stages()
        return super().create_graph()

    # --- Labelled table -----------------------------------------------------------------------

    def _specialdatatransforms(
        self, feature_transformation, sensor_table, failure_target_table, refit=True
    ):
        """(labelled table, feature transformation).

        With `refit` (training) the transformation is fitted on `sensor_table`; without it
        (prediction) the fitted transformation only transforms. Only the join keys and the
        label column are renamed to the configured names; a feature whose name would collide
        with one of those names is refused. Rows with a missing or infinite value are dropped.
        """
        if refit:
            values = feature_transformation.fit_transform(sensor_table, failure_target_table)
        else:
            values = feature_transformation.transform(sensor_table)
        headers = [_header(name) for name in _feature_names(feature_transformation)]
        if isinstance(values, pd.DataFrame):
            values = values.to_numpy()
        features = pd.DataFrame(values, columns=headers)
        features = features.loc[:, ~features.columns.duplicated()].infer_objects()
        features[_KEY_TIME] = pd.to_datetime(features[_KEY_TIME], format=_FEATURE_TIME_FORMAT)
        joined = pd.merge(
            failure_target_table, features, on=[_KEY_ASSET, _KEY_TIME], how="outer"
        )
        label = next((c for c in failure_target_table.columns if _LABEL_MARK in str(c)), None)
        renames = {_KEY_ASSET: self.asset_id_column, _KEY_TIME: self.sensor_datetime_column}
        if label is not None:
            renames[label] = self.failure_type_column
        kept = [c for c in joined.columns if c not in renames]
        for old, new in renames.items():
            if new in kept:
                raise ValueError(
                    "Column %r of the labelled table collides with the name %r given to %r"
                    % (new, new, old)
                )
        joined = joined.rename(columns=renames)
        size_before = len(joined)
        cleaned = joined.replace([np.inf, -np.inf], np.nan).dropna()
        size_after = len(cleaned)
        if size_before and (size_after * 1.0) / size_before < 0.6:
            print("size is reduced significantly")
        return cleaned, feature_transformation

    def _get_X_y(self, BWT_table, include_groups=False):
        names = list(BWT_table.columns)
        names.remove(self.failure_type_column)
        if not include_groups:
            names.remove(self.asset_id_column)
            names.remove(self.sensor_datetime_column)
        return BWT_table[names], BWT_table[self.failure_type_column]

    # --- Search -------------------------------------------------------------------------------

    def _prepare_cross_validator(self, BWT_table, X, y):
        if isinstance(self.cv, str) and self.cv == "asset":
            groups = BWT_table[self.asset_id_column]
            return list(GroupKFold(n_splits=self.cv_fold).split(X, y, groups))
        if isinstance(self.cv, str) and self.cv == "time":
            raise NotImplementedError("Need More time")
        if isinstance(self.cv, str) and self.cv == "iid":
            return self.cv_fold
        raise Exception("Wrong selection")

    def set_cross_validation(self, cv_type="asset", cv_fold=5):
        """Choose the folds of `execute`.

        Parameters
        ----------
        cv_type : {"asset", "iid"}, default "asset"
            "asset": `cv_fold` folds grouped by asset; "iid": `cv_fold` passed to the model
            as is ("time" raises ``NotImplementedError`` at `execute`).
        cv_fold : int, default 5
            Number of folds.
        """
        self.cv = cv_type
        self.cv_fold = cv_fold

    def _check_dataframe_instance(self, X):
        if not isinstance(X, pd.DataFrame):
            raise Exception("Input Data is not a pandas dataframe")

    def _prepare_tables(self, X, y):
        self._check_dataframe_instance(X)
        self._X_names = list(X.columns)
        self._check_dataframe_instance(y)
        self._check_column_names(X, y)
        self.sensorDb = self._preprocess_sensor_table(X)
        self.failureDb = self._preprocess_failure_table(y)
        self.baseDb = self._prepare_base_prediction_table(self.sensorDb)
        self.labelDb = self._prepare_failure_prediction_table(self.failureDb, self.baseDb)

    def execute(self, sensorDb, failureDb):
        """Cross-validate every (feature option, model builder) path; returns (best, score).

        The winning pair is kept in `best_estimator`; a scikit-learn style winner (or a model
        returned unfitted by a model builder) is fitted on all labelled rows of its feature
        option, so it predicts right away.

        Parameters
        ----------
        sensorDb : DataFrame
            Sensor readings: the asset, time and sensor feature columns.
        failureDb : DataFrame
            Failures: the asset, time and failure type columns; rows with a missing value
            are dropped.

        Returns
        -------
        (best_estimator, best_score)
            ``[(feature name, feature option), (model name, model)]`` and its mean
            cross-validated score; (None, None) when no path scored.

        Raises
        ------
        Exception
            When an input is not a DataFrame, a configured column is missing, or a model
            builder is of no known kind.
        """
        self._prepare_tables(sensorDb, failureDb)
        if self.cv is None:
            self.set_cross_validation()
        self.best_estimators = []
        self.best_scores = []
        self.number_of_combinations = 0
        kinds = []
        for path in self.paths:
            if not path:  # the start node alone: no candidate
                continue
            feature_transformation, model_builder = path
            BWT_table = self._specialdatatransforms(
                feature_transformation[1], self.sensorDb, self.labelDb
            )[0]
            X, y = self._get_X_y(BWT_table)
            cv_argument = self._prepare_cross_validator(BWT_table, X, y)
            model = model_builder[1]
            kind = _model_kind(model)
            if kind == "sklearn":
                score = np.mean(cross_val_score(model, X, y, cv=cv_argument))
                model_step = model_builder
            elif kind == "automated":
                model.cv = cv_argument
                estimator, score = model.automate(X, y)
                model_step = (model_builder[0], estimator)
            elif kind == "smart":
                model.cv = cv_argument
                score = model.fit(X, y).get_best_score()
                model_step = model_builder
            else:
                model.set_cross_validation(cv_argument)
                estimator, score = model.execute(X, y)
                model_step = (model_builder[0], estimator)
            self.best_estimators.append([feature_transformation, model_step])
            self.best_scores.append(score)
            kinds.append(kind)
            self.number_of_combinations += 1
        if self.best_scores:
            scores = np.array([np.nan if s is None else s for s in self.best_scores], dtype=float)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                best = np.nanmax(scores)
            if not np.isnan(best):
                index = int(np.flatnonzero(scores == best)[0])
                winner = copy.deepcopy(self.best_estimators[index])
                if kinds[index] == "sklearn" or not _is_fitted(winner[1][1]):
                    self._refit_winner(winner)
                self.best_score = self.best_scores[index]
                self.best_estimator = winner
        return self.best_estimator, self.best_score

    def _refit_winner(self, winner):
        """Fit the winner's model (a copy) on every labelled row of its feature option."""
        BWT_table, fitted = self._specialdatatransforms(winner[0][1], self.sensorDb, self.labelDb)
        X, y = self._get_X_y(BWT_table)
        winner[1][1].fit(X, y)

    # --- Winner -------------------------------------------------------------------------------

    def fit(self, X, y):
        """Refit the best pair on new tables; returns the new `best_estimator` list.

        X and y are a sensor table and a failure table as for `execute`; raises
        ``Exception`` before `execute`.
        """
        if self.best_estimator is None:
            raise Exception(_NOT_EXECUTED)
        self._prepare_tables(X, y)
        feature_step, model_step = self.best_estimator[0], self.best_estimator[1]
        BWT_table, fitted = self._specialdatatransforms(
            feature_step[1], self.sensorDb, self.labelDb
        )
        inputs, labels = self._get_X_y(BWT_table)
        model_step[1].fit(inputs, labels)
        self.best_estimator = [(feature_step[0], fitted), model_step]
        return self.best_estimator

    def get_feature_engineered_table(self, X, y=None, include_groups=False):
        """Features of new data computed with the trained feature option (and labels with y).

        Only rows with complete features come back; with `include_groups` the table keeps the
        asset and time columns, which line the rows (and predictions) up with their keys.

        Parameters
        ----------
        X : DataFrame or array
            Sensor table; an array with as many columns as the training sensor table takes
            its column names, any other array raises ``ValueError``.
        y : DataFrame or None
            Failure table: with it the result is (features, labels).
        include_groups : bool, default False
            Keep the asset and time columns.

        Returns
        -------
        DataFrame, or (DataFrame, Series) with `y`

        Warns ``UserWarning`` when prediction rows are left out; raises ``Exception`` before
        `execute`.
        """
        if self.best_estimator is None:
            raise Exception(_NOT_EXECUTED)
        try:
            self._check_dataframe_instance(X)
        except Exception:
            if X.shape[1] == len(self._X_names):
                X = pd.DataFrame(X, columns=self._X_names)
            else:
                raise ValueError("Data Dimension does not match")
        sensor_table = self._preprocess_sensor_table(X)
        key_table = self._prepare_base_prediction_table(sensor_table)
        transformation = self.best_estimator[0][1]
        if y is None:
            key_table[self.failure_type_column] = "?"
            BWT_table = self._specialdatatransforms(
                transformation, sensor_table, key_table, refit=False
            )[0]
            self._warn_dropped(key_table, BWT_table)
            return self._get_X_y(BWT_table, include_groups)[0]
        try:
            self._check_dataframe_instance(y)
            self._check_column_names(X, y)
        except Exception:
            raise Exception("check input data")
        failure_table = self._preprocess_failure_table(y)
        target_table = self._prepare_failure_prediction_table(failure_table, key_table)
        BWT_table = self._specialdatatransforms(
            transformation, sensor_table, target_table, refit=False
        )[0]
        self._warn_dropped(target_table, BWT_table)
        return self._get_X_y(BWT_table, include_groups)

    @staticmethod
    def _warn_dropped(key_table, BWT_table):
        missing = len(key_table) - len(BWT_table)
        if missing > 0:
            warnings.warn(
                "%d of %d prediction rows have missing or infinite features and are left out; "
                "get_feature_engineered_table(X, include_groups=True) gives the keys of the "
                "rows kept" % (missing, len(key_table)),
                UserWarning,
                stacklevel=3,
            )

    def predict(self, X):
        """Predicted failure classes, one per row of the feature table of X."""
        features = self.get_feature_engineered_table(X, None, False)
        return self.best_estimator[1][1].predict(features)

    def predict_proba(self, X):
        """Class probabilities, one row per row of the feature table of X."""
        features = self.get_feature_engineered_table(X, None, False)
        return self.best_estimator[1][1].predict_proba(features)

"""A classifier trained on data that an under-sampler of imbalanced-learn has resampled."""

from sklearn.base import BaseEstimator, ClassifierMixin, clone
from sklearn.utils.metaestimators import available_if
from sklearn.utils.validation import check_is_fitted


def _model_has(name):
    def check(self):
        model = getattr(self, "model_", self.base_model)
        return hasattr(model, name)

    return check


class ImbalancedClassifier(ClassifierMixin, BaseEstimator):
    """Resample the training data with ``base_sampler``, then train ``base_model`` on it.

    ``fit`` works on clones: ``sampler_`` (a clone of ``base_sampler``, fitted by
    ``fit_resample``) and ``model_`` (a clone of ``base_model``, fitted on the resampled rows).
    The objects handed in are never fitted, so one sampler or model may be shared by several
    classifiers. Resampling happens in ``fit`` only: prediction passes every row to ``model_``.
    """

    def __init__(self, base_sampler=None, base_model=None):
        self.base_sampler = base_sampler
        self.base_model = base_model

    def fit(self, X, y, **fit_params):
        if self.base_sampler is None or self.base_model is None:
            raise ValueError("ImbalancedClassifier needs both a base_sampler and a base_model.")
        self.sampler_ = clone(self.base_sampler)
        X_res, y_res = self.sampler_.fit_resample(X, y)
        self.model_ = clone(self.base_model).fit(X_res, y_res, **fit_params)
        self.classes_ = getattr(self.model_, "classes_", None)
        if hasattr(self.model_, "n_features_in_"):
            self.n_features_in_ = self.model_.n_features_in_
        return self

    def predict(self, X):
        check_is_fitted(self, "model_")
        return self.model_.predict(X)

    @available_if(_model_has("predict_proba"))
    def predict_proba(self, X):
        check_is_fitted(self, "model_")
        return self.model_.predict_proba(X)

    @available_if(_model_has("predict_log_proba"))
    def predict_log_proba(self, X):
        check_is_fitted(self, "model_")
        return self.model_.predict_log_proba(X)

    @available_if(_model_has("decision_function"))
    def decision_function(self, X):
        check_is_fitted(self, "model_")
        return self.model_.decision_function(X)

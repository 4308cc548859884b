"""scikit-learn's iterative imputer holding its fitted imputation sequence as plain mappings
between calls, so that saved or copied fillers carry no private record type."""

import copy

from sklearn.experimental import enable_iterative_imputer  # noqa: F401 - makes IterativeImputer importable
from sklearn.impute import IterativeImputer
from sklearn.impute._iterative import _ImputerTriplet
from sklearn.utils.validation import check_is_fitted


class RoundRobinFiller(IterativeImputer):
    """``IterativeImputer`` whose ``imputation_sequence_`` is empty between calls; the fitted
    sequence rests in ``new_imputation_sequence_`` as one mapping per record."""

    def _forward_conversion(self):
        if len(self.imputation_sequence_) > 0:
            self.new_imputation_sequence_ = [record._asdict() for record in self.imputation_sequence_]

    def _back_to_original(self):
        stored = getattr(self, "new_imputation_sequence_", [])
        if len(stored) > 0:
            self.imputation_sequence_ = [_ImputerTriplet(**mapping) for mapping in stored]

    def fit(self, X, y=None, **fit_params):
        # A refit starts from nothing: mappings of an earlier fit never outlive it.
        self.new_imputation_sequence_ = []
        result = super().fit(X, y, **fit_params)
        self._forward_conversion()
        self.imputation_sequence_ = []
        return result

    def fit_transform(self, X, y=None, **params):
        self.new_imputation_sequence_ = []
        result = super().fit_transform(X, y, **params)
        self._forward_conversion()
        self.imputation_sequence_ = []
        return result

    def transform(self, X):
        check_is_fitted(self)  # before the mappings below could pass for fitted state
        # The records are rebuilt on a shallow copy that this call alone uses: the filler keeps
        # its mappings at rest throughout, so callers sharing it never see each other's records
        # (the fitted estimators inside are the same objects, and transform only reads them).
        work = copy.copy(self)
        work._back_to_original()
        return super(RoundRobinFiller, work).transform(X)

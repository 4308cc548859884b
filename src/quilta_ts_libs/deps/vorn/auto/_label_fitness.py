"""What the classification search knows before fitting about a candidate and the data.

- A stage option that would expand the features past ``MAX_EXPANDED_FEATURES`` columns at
  the width of the data (``PolynomialFeatures`` of more than about sixty columns) is left out
  of the plan searched on that data (`fitting_plan`); a candidate drawn with such a setting
  is refused before it is built.
- A candidate whose step takes only non-negative input (multinomial and complement naive
  Bayes, NMF, the chi-squared kernel samplers) while what reaches it may be negative, or
  whose first step is a one-hot encoder that would meet categories in a test fold that its
  training rows lack (continuous features), or that hands a sparse matrix (one-hot output)
  to a step that takes dense input only, or that ends in an unregularised quadratic
  discriminant analysis of more columns than a class has training rows, is refused before it
  is fitted (`unfit_reason`).

The signs are followed through the steps by what each kind of step does to them; a step of
a kind not known here may give negative values.
"""

from math import comb

import numpy as np

# Columns past which a feature expansion is not built.
MAX_EXPANDED_FEATURES = 2048

SKIPPED = "skipped before fitting: "

# Sign of the values after a step: non-negative on every row ("always"), on the rows the
# steps were fitted on ("fit": a min-max scaling whose test rows may fall below its range) or
# possibly negative ("any").
_ALWAYS, _FIT, _ANY = 2, 1, 0

# Steps that refuse negative values at fit only, and those that refuse them at every call.
_NON_NEGATIVE_AT_FIT = {"MultinomialNB", "ComplementNB", "CategoricalNB"}
_NON_NEGATIVE_ALWAYS = {"NMF", "MiniBatchNMF", "AdditiveChi2Sampler", "SkewedChi2Sampler",
                        "LatentDirichletAllocation"}
# Steps whose output keeps the sign of their input.
_KEEPS_SIGN = {"Bypass", "Normalizer", "PolynomialFeatures", "MaxAbsScaler",
               "VarianceThreshold", "SelectKBest", "SelectPercentile", "SelectFpr",
               "SelectFdr", "SelectFwe", "GenericUnivariateSelect", "SelectFromModel",
               "LowVarianceFeatureElimination", "FeatureAgglomeration", "Pipeline"}
# Steps whose output is never negative.
# (the chi-squared samplers give sines and cosines, which may be negative)
_NON_NEGATIVE_OUTPUT = {"KBinsDiscretizer", "OneHotEncoder", "NMF", "MiniBatchNMF",
                        "Binarizer"}


# Steps that give a sparse input back sparse.
_KEEPS_SPARSE = {"Bypass", "Normalizer", "MaxAbsScaler", "PolynomialFeatures",
                 "QuantileTransformer", "VarianceThreshold", "SelectKBest", "SelectPercentile",
                 "ModelbasedFeatureGenerator", "AdditiveChi2Sampler", "Binarizer"}
# Decompositions that learn as many components as columns unless told otherwise: with more
# columns than training rows the extra components are degenerate and the fit is slow and
# large (NMF or SparsePCA of a one-hot table of a few hundred columns runs for minutes).
_COMPONENTS_PER_COLUMN = {"NMF", "MiniBatchNMF", "SparsePCA", "MiniBatchSparsePCA",
                          "DictionaryLearning", "MiniBatchDictionaryLearning"}
# Steps that keep the number of columns (a model-based generator adds one).
_KEEPS_WIDTH = {"Bypass", "Normalizer", "MaxAbsScaler", "MinMaxScaler", "StandardScaler",
                "RobustScaler", "QuantileTransformer", "PowerTransformer", "Binarizer"}


def polynomial_width(n_features, estimator):
    """Columns that ``estimator`` (a ``PolynomialFeatures``) makes of ``n_features``."""
    degree = estimator.degree
    low, high = (0, int(degree)) if np.isscalar(degree) else (int(degree[0]), int(degree[1]))
    total = 0
    for k in range(max(low, 1), high + 1):
        total += comb(n_features, k) if estimator.interaction_only else comb(
            n_features + k - 1, k)
    return total + (1 if estimator.include_bias else 0)


def _expansion(estimator, n_features):
    if type(estimator).__name__ == "PolynomialFeatures":
        try:
            return polynomial_width(n_features, estimator)
        except (TypeError, ValueError, AttributeError):
            return None
    return None


def fitting_plan(stages, n_features):
    """``stages`` without the options that would expand ``n_features`` columns past
    ``MAX_EXPANDED_FEATURES`` (a stage keeps its options when all of them would); the
    stages and options kept are the plan's own objects. Returns (plan, keys left out)."""
    plan, left_out = [], []
    for stage in stages:
        wide = {option[0] for option in stage
                if (_expansion(option[1], n_features) or 0) > MAX_EXPANDED_FEATURES}
        if wide and len(wide) < len(stage):
            plan.append([option for option in stage if option[0] not in wide])
            left_out.extend(option[0] for option in stage if option[0] in wide)
        else:
            plan.append(stage)
    return plan, left_out


class DataFacts:
    """What the checks read of the training data: its width, whether it has a negative
    value, and whether every test fold's values of each column occur among its training
    rows (so a one-hot encoder of the raw columns meets no unknown category)."""

    def __init__(self, X, splits, y=None):
        self.numeric = False
        self.training_rows = max((len(train) for train, _ in splits), default=None)
        self.sparse = False
        self.smallest_class = None
        if y is not None and len(splits):
            labels = np.asarray(y)
            self.smallest_class = min(
                int(np.unique(labels[train], return_counts=True)[1].min())
                for train, _ in splits)
        import scipy.sparse as sp

        if sp.issparse(X):
            self.sparse = True
            return
        self.n_features = None
        self.non_negative = False
        self._X, self._splits, self._categories_seen = X, splits, None
        try:
            values = np.asarray(X, dtype=float)
        except (TypeError, ValueError):
            return
        if values.ndim != 2:
            return
        self.numeric = True
        self.n_features = values.shape[1]
        finite = values[np.isfinite(values)]
        self.non_negative = bool(finite.size == 0 or finite.min() >= 0)
        self._values = values

    def categories_seen(self):
        if self._categories_seen is None:
            seen = True
            for train, test in self._splits:
                for column in range(self.n_features):
                    if not np.isin(self._values[test, column],
                                   self._values[train, column]).all():
                        seen = False
                        break
                if not seen:
                    break
            self._categories_seen = seen
        return self._categories_seen


def _inner(estimator):
    """The estimators a wrapping step fits on its own input."""
    return [getattr(estimator, name) for name in ("estimator", "base_model")
            if hasattr(estimator, name) and hasattr(getattr(estimator, name), "fit")]


def _kind(estimator, kinds):
    """The name in ``kinds`` of the class of ``estimator`` or of one of its bases, or None."""
    for cls in type(estimator).__mro__:
        if cls.__name__ in kinds:
            return cls.__name__
    return None


def _sign_need(estimator):
    """The sign a step needs of its input (_ALWAYS or _FIT) and the kind of step, or None."""
    name = _kind(estimator, _NON_NEGATIVE_ALWAYS)
    if name is not None:
        return _ALWAYS, name
    name = _kind(estimator, _NON_NEGATIVE_AT_FIT)
    if name is not None:
        return _FIT, name
    for inner in _inner(estimator):
        need = _sign_need(inner)
        if need is not None:
            return need
    return None


def _sign_after(estimator, sign):
    name = type(estimator).__name__
    if _kind(estimator, _NON_NEGATIVE_OUTPUT):
        return _ALWAYS
    if _kind(estimator, _KEEPS_SIGN):
        return sign
    if name == "MinMaxScaler":
        low = estimator.feature_range[0]
        if low < 0:
            return _ANY
        return _ALWAYS if getattr(estimator, "clip", False) else _FIT
    if name == "QuantileTransformer":
        return _ALWAYS if estimator.output_distribution == "uniform" else _ANY
    if name == "ModelbasedFeatureGenerator":
        # appends the predicted class numbers (the search encodes labels as 0, 1, ...)
        inner = getattr(estimator, "estimator", None)
        from sklearn.base import is_classifier

        return sign if is_classifier(inner) or hasattr(inner, "n_clusters") else _ANY
    return _ANY


def _takes_sparse(estimator):
    from sklearn.utils import get_tags

    if _kind(estimator, {"Bypass"}):
        return True
    if _kind(estimator, {"ModelbasedFeatureGenerator"}):
        estimator = getattr(estimator, "estimator", None)
    try:
        return bool(get_tags(estimator).input_tags.sparse)
    except Exception:  # an estimator without tags: let it try
        return True


def _sparse_after(estimator, sparse):
    kind = type(estimator).__name__
    if kind == "KBinsDiscretizer":
        return estimator.encode == "onehot"
    if kind == "OneHotEncoder":
        return bool(getattr(estimator, "sparse_output", True))
    return sparse and _kind(estimator, _KEEPS_SPARSE) is not None


def unfit_reason(pipeline, facts):
    """Why ``pipeline`` cannot take the data that ``facts`` describes, or None."""
    if not hasattr(pipeline, "steps"):
        return None
    sparse = facts.sparse
    for step, estimator in pipeline.steps:
        if sparse and not _takes_sparse(estimator):
            return (f"{SKIPPED}a sparse matrix would reach {type(estimator).__name__} "
                    f"(step '{step}'), which takes dense input only")
        sparse = _sparse_after(estimator, sparse)
    if not facts.numeric:
        return None
    sign = _ALWAYS if facts.non_negative else _ANY
    width = facts.n_features
    known_width = True
    for position, (step, estimator) in enumerate(pipeline.steps):
        if (known_width and facts.smallest_class is not None
                and _kind(estimator, {"QuadraticDiscriminantAnalysis"})
                and not getattr(estimator, "reg_param", 0)
                and width >= facts.smallest_class):
            return (f"{SKIPPED}QuadraticDiscriminantAnalysis (step '{step}') without "
                    f"regularisation cannot fit {width} columns on {facts.smallest_class} "
                    "training rows of a class")
        need = _sign_need(estimator)
        if need is not None and sign < need[0]:
            return (f"{SKIPPED}Negative values may reach {need[1]} (step '{step}'), which "
                    "takes non-negative input only")
        kind = type(estimator).__name__
        if kind == "OneHotEncoder" and position == 0 and getattr(
                estimator, "handle_unknown", "error") == "error" and not facts.categories_seen():
            return (f"{SKIPPED}the one-hot encoder (step '{step}') would meet values in a test "
                    "fold that its training rows lack (continuous features)")
        decomposition = _kind(estimator, _COMPONENTS_PER_COLUMN)
        if (decomposition and known_width and facts.training_rows is not None
                and getattr(estimator, "n_components", 0) in (None, "auto")
                and width > facts.training_rows):
            return (f"{SKIPPED}{decomposition} (step '{step}') would learn one component per "
                    f"column, {width}, from {facts.training_rows} training rows")
        expanded = _expansion(estimator, width)
        if expanded is not None and expanded > MAX_EXPANDED_FEATURES:
            return (f"{SKIPPED}{kind} (step '{step}') would expand {width} columns into "
                    f"{expanded}, more than {MAX_EXPANDED_FEATURES}")
        if expanded is not None:
            width = expanded
        elif _kind(estimator, {"ModelbasedFeatureGenerator"}):
            width += 1
        elif kind == "KBinsDiscretizer" and estimator.encode == "onehot" and isinstance(
                estimator.n_bins, int):
            width *= estimator.n_bins
        elif not _kind(estimator, _KEEPS_WIDTH):
            known_width = False
        sign = _sign_after(estimator, sign)
    return None

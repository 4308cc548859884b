"""Base class of the augmentors: transformers that return a perturbed copy of a series array."""

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from quilta_ts_libs.utils.array_shape import require_two_dimensional
from quilta_ts_libs.utils.column_checks import record_n_features


class BaseAugmentor(TransformerMixin, BaseEstimator):
    """Augmentor base: the estimator parameter protocol, a ``fit`` that learns nothing and a
    ``fit_transform``; every augmentor defines its own constructor and ``transform``.

    The chosen columns of an augmentor are the distinct indices of ``feature_columns``
    followed by ``target_columns``; each is perturbed on its own and every other column of the
    array is returned unchanged.
    """

    def __init__(self):
        pass

    def fit(self, X, y=None):
        """Nothing to learn but the column count (`n_features_in_`, for scikit-learn's tools:
        transform takes any array that holds the chosen columns); returns the augmentor."""
        if X is not None:
            record_n_features(self, X)
        return self

    def __sklearn_tags__(self):
        # Stateless: transform needs no fit, and a fitted augmentor is indistinguishable.
        # Values are perturbed as they are: NaN and infinity pass through the arithmetic.
        tags = super().__sklearn_tags__()
        tags.requires_fit = False
        tags.input_tags.allow_nan = True
        return tags

    def _chosen_columns(self):
        return list(set(self.feature_columns + self.target_columns))

    def _perturbed_copy(self, X, column_function, *args):
        """A copy of X whose chosen columns are replaced by ``column_function(column, *args)``,
        applied to each chosen column in turn; the results take X's element type."""
        require_two_dimensional(X, self)
        columns = self._chosen_columns()
        out = X.copy()
        out[:, columns] = np.apply_along_axis(column_function, 0, out[:, columns], *args)
        return out


def as_generator(random_state, factory, draw_method):
    """The generator that ``random_state`` stands for.

    None gives a new generator seeded from fresh entropy; an object that offers
    ``draw_method`` is used as it is (its state advances); anything else is a seed of a new
    generator ``factory(random_state)``. Generators of our own leave the process-wide ones
    (numpy's and the host's) untouched while giving the values that reseeding those would give.
    """
    if random_state is None:
        return factory()
    if hasattr(random_state, draw_method):
        return random_state
    return factory(random_state)


def shared_stream(random_state, factory):
    """What the columns of one call draw from: a seed stays a seed (each column reseeds with
    it), None becomes one fresh generator that all columns continue, an object stays itself."""
    return factory() if random_state is None else random_state


def as_working_type(x, addend):
    """x itself where `addend` can be added to it in place, else a copy of x in the type numpy
    gives their sum (floating point for a fractional addend on an integer column)."""
    total = np.result_type(x, addend)
    return x if np.can_cast(total, x.dtype, casting="same_kind") else x.astype(total)

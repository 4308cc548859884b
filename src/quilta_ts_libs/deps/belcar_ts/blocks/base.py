"""Block bases by role, on the framework's module base: their constructors accept any arguments.

Every block answers scikit-learn's tags and fitted check, so that a block is a step of a
scikit-learn `Pipeline` (and of its clones and searches) as a scikit-learn estimator is: a block
that wraps an estimator answers with that estimator's tags and whether it is fitted; another block
answers with the tags of its role and is fitted once it holds fitted attributes (names ending in
"_")."""

from sklearn.exceptions import NotFittedError
from sklearn.utils import Tags, TargetTags, TransformerTags, get_tags
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.belcar_core.module import ModuleBase


def _wrapped_estimator(block):
    """The scikit-learn estimator a block wraps (its `_wrapped_model`), or None."""
    wrapped = vars(block).get("_wrapped_model")
    if wrapped is None or isinstance(wrapped, type) or not hasattr(wrapped, "__sklearn_tags__"):
        return None
    return wrapped


class _BlockBase(ModuleBase):
    """What every block answers to scikit-learn."""

    # Whether the block's role transforms series (its tags then say so).
    _TRANSFORMS = False

    def __sklearn_tags__(self):
        wrapped = _wrapped_estimator(self)
        if wrapped is not None:
            return get_tags(wrapped)
        return Tags(estimator_type=None, target_tags=TargetTags(required=False),
                    transformer_tags=TransformerTags() if self._TRANSFORMS else None)

    def __sklearn_is_fitted__(self):
        wrapped = _wrapped_estimator(self)
        if wrapped is not None:
            try:
                check_is_fitted(wrapped)
            except NotFittedError:
                return False
            return True
        return any(name.endswith("_") and not name.startswith("__") for name in vars(self))


class EstimatorBlockBase(_BlockBase):
    """A block that trains: class-level `train(X, **params)` gives a new trained block."""


class PredictorBlockBase(_BlockBase):
    """A block whose `run(X, *args, **kwargs)` predicts."""


class TransformerBlockBase(_BlockBase):
    """A block whose `run(X, *args, **kwargs)` transforms a series."""

    _TRANSFORMS = True

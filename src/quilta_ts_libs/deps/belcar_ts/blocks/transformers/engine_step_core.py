"""Bases of the blocks that transform a series through the time-series engine.

A concrete block names its engine transform factory (`_get_transform`), says whether the
transform may change the number of observations (`_shape_change`) and declares its parameters
in its constructor; the base collects them, runs the transform over any series kind the data
model accepts and saves the parameter mapping as the block's one artifact (a pickle: load only
module directories you trust). Segmenter blocks (`PaviSegmenterBase`) name a segmenter factory
instead and give one list of values per segment.
"""

import abc
import functools
import inspect
import pickle

from quilta_ts_libs.deps.belcar_ts.blocks.native_block_traits import BelcarCoreEstimatorMixin, BelcarCoreTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.data_model.decorators import pavi_arg

_SOURCE_PARAMS = ("key_source", "timestamp_source", "value_source")
_CATCH_ALL = ("args", "kwargs")


def _pavi_decorator_with_shape(func):
    """`run` over any series kind: the series reaches `func` as an engine series and the result
    goes back into the caller's kind, with the block's `_shape_change` answer at call time."""

    @functools.wraps(func)
    def run(self, X, *args, **kwargs):
        wrapper = pavi_arg(func, shape_change=self._shape_change(), arg_name="X", inverse_conversion=True)
        return wrapper(self, *args, X=X, instance=self, **kwargs)

    return run


class PaviTransformerBase(BelcarCoreTransformerMixin):
    _ARTIFACTS_DIR = "artifacts"
    _MODEL_FILE = "model.bin"
    _MODEL_BIN_KEY = "model_binary"
    _PARAMS_KEY = "params"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._params = {}
        remaining = dict(kwargs)
        for name, default in self._optional_params:
            self._params[name] = remaining.pop(name, default)
        for name in self._required_params:
            if name not in remaining:
                raise KeyError(name)
            self._params[name] = remaining.pop(name)
        self._params.update(remaining)

    def _constructor_params(self):
        return [p for p in inspect.signature(self.__init__).parameters.values() if p.name not in _CATCH_ALL]

    @property
    def _optional_params(self):
        """(name, default) of the constructor's parameters that have a default, in order."""
        return [(p.name, p.default) for p in self._constructor_params() if p.default is not inspect.Parameter.empty]

    @property
    def _required_params(self):
        """Names of the constructor's parameters without a default, in order."""
        return [p.name for p in self._constructor_params() if p.default is inspect.Parameter.empty]

    @property
    @abc.abstractmethod
    def _get_transform(self):
        """get the transform function"""

    def _save_artifacts(self, path):
        with open(path, "wb") as handle:
            pickle.dump(self.get_params(), handle, protocol=pickle.HIGHEST_PROTOCOL)

    @classmethod
    def _load_artifacts(cls, path):
        if not isinstance(path, str):
            raise TypeError("path must be str, not {}".format(type(path).__name__))
        with open(path, "rb") as handle:
            return pickle.load(handle)

    def get_params(self, deep=True):
        """The parameters: a copy (`deep`) or the block's own mapping."""
        return dict(self._params) if deep else self._params

    def set_params(self, **kwargs):
        """Store each keyword as a parameter (new names are added)."""
        for name, value in kwargs.items():
            self._params[name] = value

    def _transform_params(self):
        params = self.get_params(deep=True)
        for name in _SOURCE_PARAMS:
            params.pop(name, None)
        return params

    @_pavi_decorator_with_shape
    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The series with the block's engine transform applied."""
        return self._run_transform(X)

    def _run_transform(self, X):
        transform = self._get_transform(**self._transform_params())
        return X.transform(transform)

    @classmethod
    @abc.abstractmethod
    def _shape_change(cls):
        """Return True if shape may change from this transform, otherwise return False"""


class StatefulPaviTransformerBase(PaviTransformerBase, BelcarCoreEstimatorMixin):
    """Base of engine transformer blocks whose parameters are learned: the block's class-level
    `train(timeseries, ...)` declares the parameters and returns a block holding the learned
    values; `fit` adopts them."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)

    def _train_params(self):
        return list(inspect.signature(type(self).train).parameters.values())

    @property
    def _optional_params(self):
        """(name, default) of `train`'s parameters that have a default, in order (no sources)."""
        return [(p.name, p.default) for p in self._train_params()
                if p.default is not inspect.Parameter.empty and p.name not in _SOURCE_PARAMS]

    @property
    def _required_params(self):
        """Names of `train`'s parameters without a default, in order (no sources, no series)."""
        left_out = ("kwargs", "timeseries") + _SOURCE_PARAMS
        return [p.name for p in self._train_params()
                if p.default is inspect.Parameter.empty and p.name not in left_out]


def _segment_values(segment):
    """The values of a segment's observations, in order (their ticks left out)."""
    return [observation.value for observation in segment]


class PaviSegmenterBase(PaviTransformerBase):
    """Base of engine segmenter blocks: `_get_transform` gives a segmenter factory (e.g. of
    `pavi.functions.segmenters`), called with the block's parameters on every run; the series is
    cut with its `to_segments` and each segment becomes the list of its values, one observation
    per segment (ticked where the segmenter ticks it)."""

    @classmethod
    def _shape_change(cls):
        """Return True if shape may change from this transform, otherwise return False"""
        return True

    def _run_transform(self, X):
        segmenter = self._get_transform(**self._transform_params())
        return X.to_segments(segmenter).map(_segment_values)

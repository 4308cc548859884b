"""Mixins of blocks written for the block framework: save and load of a module directory around
two artifact hooks, and `fit`, `predict` and `transform` over the framework's `train` and `run`.

A saved block is a directory whose "config.yml" maps the block's `_MODEL_BIN_KEY` to the model
file's path relative to the directory. Loading joins that recorded path to the directory and
lets the class's `_load_artifacts` read it (engine blocks unpickle it): a module directory is
trusted input, so load only directories you wrote or trust.
"""

import abc
import os

from quilta_ts_libs.deps.belcar_core.blocks import BlockSaver
from quilta_ts_libs.deps.belcar_core.module import ModuleConfig
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths, chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_ts.blocks.base import EstimatorBlockBase, PredictorBlockBase, TransformerBlockBase
from quilta_ts_libs.deps.belcar_ts.config import lib_config
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType

log = chanlog.use_channel("BelcarCore Mixin")
error = fault_reporter.get(log)


def _check_path(path):
    """`path` as text: a str or None unchanged, another path-like object by `os.fspath`."""
    if isinstance(path, os.PathLike) and isinstance(os.fspath(path), str):
        return os.fspath(path)
    if path is not None and not isinstance(path, str):
        raise TypeError("path must be str or os.PathLike, not {}".format(type(path).__name__))
    return path


class BelcarCoreBlockWrapper:
    """Save and load of a block's module directory around the hooks `_save_artifacts` and
    `_load_artifacts` of the concrete block."""

    @abc.abstractmethod
    def _save_artifacts(self, path):
        """Write everything the block needs into the one model file at `path`."""

    @classmethod
    def _load_artifacts(cls, path):
        """Read the model file at `path` back: the keyword arguments of the block's constructor."""

    def save(self, path):
        """Write the block into the module directory `path` (written beside it and moved into
        place when complete)."""
        path = _check_path(path)
        log.debug2("Saving model to %s", os.path.normpath(path))  # (the save resolves the path as given)
        saver = BlockSaver(
            self, model_path=path, library_name=lib_config.library_name, library_version=lib_config.library_version
        )
        with saver:
            rel_dir, abs_dir = saver.add_dir(self._ARTIFACTS_DIR)
            self._save_artifacts(os.path.join(abs_dir, self._MODEL_FILE))
            saver.update_config({self._MODEL_BIN_KEY: os.path.join(rel_dir, self._MODEL_FILE)})

    @classmethod
    def load(cls, path):
        """A new block of this class rebuilt from the module directory `path`."""
        path = _check_path(path)
        log.debug2("Loading model from %s", path)
        with atomic_paths.reading(path) as readable:  # no save moves entries in meanwhile
            config = ModuleConfig.load_for(cls, readable)
            rel_model_path = config.get(cls._MODEL_BIN_KEY)
            error.value_check(
                "<BTS42008785F>", rel_model_path is not None, "Missing required '{}' key in model config",
                cls._MODEL_BIN_KEY
            )
            kwargs = cls._load_artifacts(os.path.join(readable, rel_model_path))
        return cls(**dict(kwargs))


class BelcarCoreEstimatorMixin(BelcarCoreBlockWrapper, EstimatorBlockBase):
    def fit(self, X: AnyTimeSeriesType, *_, **kwargs):
        """Train on `X` with the current parameters (keyword arguments override them) and take
        over the trained block's state; returns the block itself. A failed `train` leaves the
        block as it was."""
        params = dict(self.get_params())
        params.update(kwargs)
        trained = type(self).train(X, **params)
        self.__dict__.update(trained.__dict__)
        return self


class BelcarCorePredictorMixin(BelcarCoreBlockWrapper, PredictorBlockBase):
    def predict(self, X: AnyTimeSeriesType, *args, **kwargs):
        """What `run` gives for `X` and the further arguments."""
        return self.run(X, *args, **dict(kwargs))


class BelcarCoreTransformerMixin(BelcarCoreBlockWrapper, TransformerBlockBase):
    def transform(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """What `run` gives for `X` and the further arguments."""
        return self.run(X, *args, **dict(kwargs))

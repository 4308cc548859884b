"""Block bases by role, on the framework's module base: their constructors accept any arguments."""

from quilta_ts_libs.deps.belcar_core.module import ModuleBase


class EstimatorBlockBase(ModuleBase):
    """A block that trains: class-level `train(X, **params)` gives a new trained block."""


class PredictorBlockBase(ModuleBase):
    """A block whose `run(X, *args, **kwargs)` predicts."""


class TransformerBlockBase(ModuleBase):
    """A block whose `run(X, *args, **kwargs)` transforms a series."""

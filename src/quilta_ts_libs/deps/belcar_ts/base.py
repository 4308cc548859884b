"""Role bases of estimator blocks that wrap an outside estimator; they define no save or load."""


class EstimatorBase:
    """An estimator: trains (class-level `train`) and fits."""


class PredictorBase:
    """A predictor: runs a series and predicts."""


class TransformerBase:
    """A transformer: runs a series and transforms it."""

"""Z-score normalisation block over the time-series engine.

`ZScore` maps every value to the number of standard deviations by which it lies above or below
a mean. Training fixes `mean` and `sd` from a training series (any one the caller leaves None);
running applies the engine's z-score transformer with them to later series. Untrained (both
None), a run normalises each input series by its own statistics.

Both training paths use the population standard deviation (divisor n): a single series is
reduced inside the engine; a keyed series is reduced per key inside the engine (mean, standard
deviation, length) and the per-key results are pooled, so no value is copied to Python.
"""

import math

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_step_core import StatefulPaviTransformerBase
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.data_model.decorators import pavi_arg
from quilta_ts_libs.deps.pavi.functions import reducers, transformers

_train_arg = pavi_arg(arg_name="timeseries", inverse_conversion=False, persist_source_args=True)


def _pooled_mean_sd(bundle):
    """Mean and population standard deviation of all values of a bound keyed series, from the
    engine's per-key mean and standard deviation (NaN for both when there are no values)."""
    counts = {key: len(series) for key, series in bundle.items()}
    total = sum(counts.values())
    if total == 0:
        return math.nan, math.nan
    means = bundle.reduce(reducers.average())
    sds = bundle.reduce(reducers.standard_deviation())
    keys = [key for key, n in counts.items() if n]
    mean = math.fsum(counts[k] * means[k] for k in keys) / total
    # Total sum of squares = within-key sums + between-key sums.
    squares = math.fsum(counts[k] * (sds[k] ** 2 + (means[k] - mean) ** 2) for k in keys)
    return mean, math.sqrt(squares / total)


@block("99f002b3-9a6d-4fbf-b89f-be276d2364by", "Z normalization", "0.0.1")
class ZScore(StatefulPaviTransformerBase):
    """Z-score normalisation with a trained (or given) mean and standard deviation."""

    @classmethod
    def _shape_change(cls):
        return False

    @property
    def _get_transform(self):
        return transformers.z_score

    @classmethod
    @_train_arg
    def train(cls, timeseries: AnyTimeSeriesType, mean=None, sd=None, **kwargs) -> "TransformerBase":
        """A new block whose `mean` and `sd` are the given ones, or, where None, those of all
        values of `timeseries` (pooled over the keys of a keyed series; population deviation).
        A given 0 is kept as given."""
        if mean is None or sd is None:
            if isinstance(timeseries, pavi.data_structures.TimeSeries):
                if mean is None:
                    mean = timeseries.reduce(reducers.average())
                if sd is None:
                    sd = timeseries.reduce(reducers.standard_deviation())
            else:
                pooled_mean, pooled_sd = _pooled_mean_sd(timeseries.materialize())
                mean = pooled_mean if mean is None else mean
                sd = pooled_sd if sd is None else sd
        return cls(mean=mean, sd=sd, **kwargs)

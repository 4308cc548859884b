"""Regression-based segmentation block over the time-series engine.

`Regression` cuts a series into piecewise-linear segments with the engine's segmenter
``pavi.functions.segmenters.regression`` and gives, per segment, the list of its values: a
segment grows while the least-squares line of its values stays within `max_error` of every value
(relative to the segment's value range with `use_relative`), its first `skip` values joining
untested.
"""

from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_step_core import PaviSegmenterBase
from quilta_ts_libs.deps.pavi.functions import segmenters


@block("99f002b3-9a6d-4fbf-b89f-be276d2364bz", "Regression Based Segmentation", "0.0.1")
class Regression(PaviSegmenterBase):
    """Piecewise-linear segmentation; one list of values per segment."""

    def __init__(self, max_error, skip, use_relative=False, *args, **kwargs):
        super().__init__(*args, max_error=max_error, skip=skip, use_relative=use_relative, **kwargs)

    @property
    def _get_transform(self):
        return segmenters.regression

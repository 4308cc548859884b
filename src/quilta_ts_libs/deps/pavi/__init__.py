"""Host side of the time-series engine: the context, factories of series and multi-series.

The engine itself is C++ (``quilta_ts_libs._kernels.engine``); this package wraps it in the
series classes of ``data_structures`` and reaches engine classes by dotted paths below
``_get_context().packages`` (see ``_engine.packages``).
"""

from quilta_ts_libs.deps.pavi._engine.context import _get_context  # noqa: F401  (first: the factories import it)
from quilta_ts_libs.deps.pavi._others import builder, observation  # noqa: F401
from quilta_ts_libs.deps.pavi.observations import observations  # noqa: F401
from quilta_ts_libs.deps.pavi.multi_time_series import multi_time_series  # noqa: F401
from quilta_ts_libs.deps.pavi.time_series import time_series  # noqa: F401

__all__ = ["_get_context", "builder", "observation", "observations", "multi_time_series", "time_series"]

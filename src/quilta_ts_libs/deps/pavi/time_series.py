"""The series factory ``time_series``, taking its options by position or by keyword.

The package ``quilta_ts_libs.deps.pavi`` binds the same function under the same name.
"""

from quilta_ts_libs.deps.pavi._engine.factories import time_series

__all__ = ["time_series"]

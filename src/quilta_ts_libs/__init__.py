"""Machine learning on time series: forecasting, anomaly detection, imputation and features.

The numerical core is the compiled extension ``quilta_ts_libs._native``; the modules of this
package hold the estimator classes and call into it.
"""

__version__ = "0.1.0"

import types as _types

# Library configuration read by the block framework: `library_version` is recorded in the
# commit records of the models whose code lives in this package.
lib_config = _types.SimpleNamespace(library_version=__version__)

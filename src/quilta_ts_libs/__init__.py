"""Machine learning on time series: forecasting, anomaly detection, imputation and features.

The numerical core is the compiled extension ``quilta_ts_libs._native``; the modules of this
package hold the estimator classes and call into it.
"""

__version__ = "0.1.0"

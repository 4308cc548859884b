"""Ready-made anomaly pipeline that scores how the values of a window explain one another."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector._univariate_sparse_link_alarm import (  # noqa: E501
    UnivariateSparseLinkAlarm,
)

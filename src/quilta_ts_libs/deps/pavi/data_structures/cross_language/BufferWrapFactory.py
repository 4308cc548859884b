import datetime

from quilta_ts_libs.deps.pavi._interop import JImplements, JOverride
from quilta_ts_libs.deps.pavi.data_structures import TRS


@JImplements("com.oxa.research.time_series.core.utils.python.PythonObservationCollectionSupplier")
class BufferWrapFactory(object):
    @JOverride
    def get(self, tt_buffer, value_buffer, j_util, min_iat, max_iat, j_trs):
        from quilta_ts_libs.deps.pavi.data_structures.cross_language.PythonObservationCollection import (
            PythonObservationCollection,
        )

        if j_trs is None:
            trs = None
        else:
            from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

            tsc = get_or_create()
            granularity = datetime.timedelta(milliseconds=j_trs.getGranularity().toMillis())
            formatter = tsc.packages.java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]")
            start_time_str = str(j_trs.getStartTime().format(formatter))
            start_time = datetime.datetime.strptime(start_time_str, "%Y-%m-%dT%H:%M:%S.%fZ")
            trs = TRS(tsc, granularity, start_time, j_trs=j_trs)
        return PythonObservationCollection((tt_buffer, value_buffer, j_util), iat=(min_iat, max_iat), trs=trs)

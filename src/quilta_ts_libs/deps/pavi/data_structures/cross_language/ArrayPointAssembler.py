import operator
import sys

import numpy as np

from quilta_ts_libs.deps.pavi.data_structures.observations.TSBuilder import TSBuilder

_MAX = 2**63 - 1
_MIN = -(2**63)


def _take(items, order):
    """items reordered by the positions in order (a list)."""
    if len(order) == 1:
        return [items[order[0]]]
    return list(operator.itemgetter(*order)(items))


class ArrayPointAssembler(TSBuilder):
    def __init__(self, tsc):
        super().__init__(tsc)
        self._tsc = tsc
        self._time_ticks = []
        self._values = []
        self._min_iat = None
        self._max_iat = None
        self._unsorted_until_index = -1
        self._unsorted_min_time_tick = _MAX
        self._max_time_tick = _MIN
        self._min_time_tick = _MAX

    def add(self, *args):
        if len(args) == 2:
            time_tick, value = args
        else:
            first = args[0]
            if isinstance(first, tuple):
                time_tick, value = first[0], first[1]
            else:
                time_tick, value = first.time_tick, first.value
        if time_tick > self._max_time_tick:
            self._max_time_tick = time_tick
        if time_tick < self._min_time_tick:
            self._min_time_tick = time_tick
        self._time_ticks.append(time_tick)
        self._values.append(value)
        n = len(self._time_ticks)
        if n == 1:
            return self
        iat = time_tick - self._time_ticks[n - 2]
        if self._min_iat is None or self._max_iat is None:
            self._min_iat = iat
            self._max_iat = iat
        else:
            if iat < self._min_iat:
                self._min_iat = iat
            if iat > self._max_iat:
                self._max_iat = iat
        if self._min_iat < 0:
            if time_tick < self._unsorted_min_time_tick:
                self._unsorted_min_time_tick = time_tick
            if self._unsorted_until_index == -1:
                self._unsorted_until_index = n - 1
        return self

    def result(self, granularity=None, start_time=None):
        self._enforce_sorting()
        trs = None
        if granularity is not None or start_time is not None:
            import datetime

            from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

            if granularity is None:
                granularity = datetime.timedelta(milliseconds=1)
            if start_time is None:
                start_time = datetime.datetime(1970, 1, 1, 0, 0, 0, 0)
            trs = TRS(self._tsc, granularity, start_time)
        from quilta_ts_libs.deps.pavi.data_structures.cross_language.HostObservationCollection import (
            HostObservationCollection,
        )
        from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries
        from quilta_ts_libs.deps.pavi.dtypes import values_array

        data = (np.asarray(self._time_ticks), values_array(self._values))
        iat = (self._min_iat, self._max_iat)
        if trs is None:
            collection = HostObservationCollection(data=data, iat=iat)
        else:
            collection = HostObservationCollection(data=data, iat=iat, trs=trs)
        j_bound = self._tsc.packages.time_series.core.timeseries.BoundTimeSeries(collection)
        return BoundTimeSeries(self._tsc, j_bound)

    def is_empty(self):
        return self.__len__() == 0

    def add_all(self, observations):
        if len(observations) == 0:
            return self
        from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation

        if isinstance(observations[0], Observation):
            for o in observations:
                self.add(o)
        else:
            for o in observations:
                self.add(o[0], o[1])
        return self

    def clear(self):
        self._time_ticks = []
        self._values = []
        self._min_iat = None
        self._max_iat = None
        self._unsorted_until_index = -1
        self._unsorted_min_time_tick = _MAX
        self._max_time_tick = _MIN
        self._min_time_tick = _MAX

    def __len__(self):
        return len(self._time_ticks)

    def _enforce_sorting(self):
        if self._min_iat is None or self._min_iat >= 0:
            return
        if self._unsorted_min_time_tick == _MAX:
            order = np.argsort(np.asarray(self._time_ticks), kind="stable").tolist()
            self._time_ticks = _take(self._time_ticks, order)
            self._values = _take(self._values, order)
        else:
            h = self._get_higher_index_til_unsorted(self._unsorted_min_time_tick)
            tail = self._time_ticks[h:]
            # A stable sort of the tail only: equal ticks keep their insertion order.
            order = np.argsort(np.asarray(tail), kind="stable").tolist()
            self._time_ticks[h:] = _take(tail, order)
            self._values[h:] = _take(self._values[h:], order)
        self._unsorted_until_index = -1
        self._unsorted_min_time_tick = _MAX
        self._recalculate_inter_arrival_times()

    def _recalculate_inter_arrival_times(self):
        self._min_iat = sys.maxsize
        self._max_iat = -sys.maxsize + 1
        if len(self._time_ticks) > 1:
            gaps = np.diff(np.asarray(self._time_ticks))
            self._min_iat = min(self._min_iat, gaps.min().item())
            self._max_iat = max(self._max_iat, gaps.max().item())

    def _get_higher_index_til_unsorted(self, target):
        if len(self._time_ticks) == 0:
            return -1
        first = self._min_time_tick
        if target < first:
            return 0
        last = self._max_time_tick
        if target >= last:
            return -1
        offset = target - first
        l = self._get_min_index(offset)  # noqa: E741
        r = self._get_max_index(offset)
        if l < 0:
            l = 0  # noqa: E741
        r = min(r + 1, self._unsorted_until_index)
        if r >= len(self._time_ticks):
            return -1
        result = -1
        while l <= r:
            m = int((l + r) / 2)
            if self._time_ticks[m] <= target:
                l = m + 1  # noqa: E741
            else:
                result = m
                r = m - 1
        return result

    def _get_min_index(self, offset):
        if self._max_iat is None or self._max_iat <= 0:
            return 0
        return int(offset / self._max_iat)

    def _get_max_index(self, offset):
        if self._min_iat is None or self._min_iat <= 0:
            return len(self._time_ticks) - 1
        q = int(offset / self._min_iat)
        if offset % self._min_iat != 0:
            q += 1
        return q

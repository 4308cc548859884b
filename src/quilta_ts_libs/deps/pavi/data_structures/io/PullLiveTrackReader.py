"""The pull reader of a single live series: the engine asks it for messages (``poll``) and
turns each into an observation (``parse``)."""

import abc


class PullLiveTrackReader(abc.ABC):
    def __init__(self):
        from quilta_ts_libs.deps.pavi.data_structures import context

        self._tsc = context.get_or_create()
        impl = self._tsc.java_bridge.java_implementations
        # A reader whose messages are observations already (its `parse` marked so) hands the
        # engine none: no host call per message.
        if getattr(type(self).parse, "passes_messages", False):
            parse_function = None
        else:
            parse_function = impl.UnaryMapFunctionResultingInOptional(self._tsc, self.parse)
        poll_supplier = impl.IteratorMessageSupplier(self._tsc, self.poll)
        self._j_reader = self._tsc.packages.time_series.streaming.io.HostPullLiveTrackReader(parse_function, poll_supplier)

    def _parse(self, message):
        return self._j_reader.parse(message)

    def _read(self):
        return self._j_reader.read()

    @abc.abstractmethod
    def parse(self, message):
        """The observation of one message, or None when it does not parse."""

    @abc.abstractmethod
    def poll(self):
        """The latest messages (an empty list when there are none)."""

"""The push reader of a keyed live series: the engine calls ``start(inbox)`` once, when the
stream is first driven; the reader then calls ``inbox.put(key, observation)`` from any thread
and ``inbox.close()`` at its end. ``put`` waits while the engine's inbox is full."""

import abc


class PushLiveTrackBundleReader(abc.ABC):
    @abc.abstractmethod
    def start(self, inbox):
        """Begin delivering observations into `inbox`."""

"""The interface of the engine's class catalogue: the platform and time-series package trees."""

from abc import ABCMeta, abstractmethod


class Packages(metaclass=ABCMeta):
    @property
    @abstractmethod
    def java(self):
        pass

    @property
    @abstractmethod
    def time_series(self):
        pass

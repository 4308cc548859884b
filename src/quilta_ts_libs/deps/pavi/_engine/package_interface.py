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

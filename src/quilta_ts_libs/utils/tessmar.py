"""Names of the engine's transforms, forecasters and interpolators, and the file names of saved
engine models.

Each table member is a plain string equal to its own name (``Forecasters.hw == "hw"``); the
engine forecasters pass these strings on as algorithm names.
"""

import os


class Transforms:
    """Transforms the engine offers on a series."""

    @staticmethod
    def _tessmar_transform(func):
        return func()

    @_tessmar_transform
    def difference(self=None):
        return "difference"

    @_tessmar_transform
    def fill_na(self=None):
        return "fill_na"

    @_tessmar_transform
    def shift(self=None):
        return "shift"

    @_tessmar_transform
    def awgn_noise(self=None):
        return "awgn_noise"

    @_tessmar_transform
    def mwgn_noise(self=None):
        return "mwgn_noise"

    @_tessmar_transform
    def z_score(self=None):
        return "z_score"


class Forecasters:
    """Forecasting algorithms of the engine."""

    @staticmethod
    def _tessmar_forecasters(func):
        return func()

    @_tessmar_forecasters
    def bats(self=None):
        return "bats"

    @_tessmar_forecasters
    def arima(self=None):
        return "arima"

    @_tessmar_forecasters
    def arma(self=None):
        return "arma"

    @_tessmar_forecasters
    def hw(self=None):
        return "hw"

    @_tessmar_forecasters
    def autoforecaster(self=None):
        return "autoforecaster"


class Interpolators:
    """Interpolators the engine fills gaps with."""

    @staticmethod
    def _tessmar_interpolators(func):
        return func()

    @_tessmar_interpolators
    def linear(self=None):
        return "linear"

    @_tessmar_interpolators
    def cubic(self=None):
        return "cubic"

    @_tessmar_interpolators
    def nearest(self=None):
        return "nearest"

    @_tessmar_interpolators
    def prev(self=None):
        return "prev"

    @_tessmar_interpolators
    def next(self=None):
        return "next"

    @_tessmar_interpolators
    def fill(self=None):
        return "fill"


def _split_folder(file_name):
    """(folder part with its trailing separator, file part) of a path string."""
    cut = max(file_name.rfind(sep) for sep in {"/", os.sep, os.altsep or "/"})
    return file_name[: cut + 1], file_name[cut + 1:]


class Accessors:
    """File naming of saved engine models."""

    TESSMAR_FILENAME_APPEND = "_QUPAVITM"

    @classmethod
    def make_tessmar_save_filename(cls, file_name):
        """The file name under which the engine model of a pipeline saved at `file_name` is stored.

        A name ending in ".pkl" or ".pickle" (any letter case) gets the marker before its
        extension, with every exact ".pkl" and ".pickle" removed from the file's own name;
        any other name gets the marker appended. Folders of the path are never changed.
        """
        suffix = Accessors.TESSMAR_FILENAME_APPEND
        lowered = file_name.lower()
        if lowered.endswith(".pkl") or lowered.endswith(".pickle"):
            folder, base = _split_folder(file_name)
            onlyname = base.replace(".pkl", "").replace(".pickle", "")
            ext = file_name.split(".")[-1]
            return folder + onlyname + suffix + "." + ext
        return file_name + suffix

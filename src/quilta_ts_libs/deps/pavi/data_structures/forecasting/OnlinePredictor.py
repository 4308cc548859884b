"""Host handle of one online forecasting model of the engine."""

import warnings

import numpy as np

from quilta_ts_libs._kernels.engine import forecast as _fc
from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage


def _is_sequence(value):
    """Lists, tuples, numpy arrays and array-likes such as pandas series."""
    return isinstance(value, (list, tuple, np.ndarray)) or hasattr(value, "__array__")


# The documented refusal of update_model; any detail follows it.
_UPDATE_KINDS = "you must provide either 2 lists or an int and float"


def _numeric_array(value, what):
    array = np.asarray(value)
    if array.dtype.kind in "USO" and array.size:
        if array.dtype.kind == "O":
            try:
                array = array.astype(np.float64)
            except (TypeError, ValueError):
                raise TypeError(f"{_UPDATE_KINDS}; update_model: the {what} must be numbers") from None
        else:
            raise TypeError(f"{_UPDATE_KINDS}; update_model: the {what} must be numbers, got {array.dtype}")
    return array


def _warn_not_initialised(model, what):
    held, needed = model.getTrainingValuesHeld(), model.getTrainingValuesNeeded()
    if needed < 0:
        state = (
            f"no fit was found on the {held} training values it holds and it stopped trying; "
            "reset it and train it on a longer series or with other settings"
        )
    else:
        state = (
            f"it holds {held} training values and needs {needed} before it tries to fit; "
            f"give it at least {max(needed - held, 1)} more"
        )
    warnings.warn(
        f"{what}: the model is not initialised yet, so it forecasts NaN: {state} ({model.toString()})",
        RuntimeWarning,
        stacklevel=3,
    )


def additive_season_note(description):
    """The engine's note, in a model's description, of a multiplicative Holt-Winters season
    fitted additive ("data <= 0, the first 0 at position 11 of the 218 training values"); None
    when the description holds none."""
    marker = "additive season: "
    start = description.find(marker)
    if start < 0:
        return None
    start += len(marker)
    end = description.find(", season=", start)
    return description[start:end] if end > start else description[start:]


def _warn_additive_season(model):
    """Warns when the fit just made kept a multiplicative Holt-Winters season additive (training
    data at or below zero): the engine notes it in the model's description."""
    if not model.isInitialized():
        return
    note = additive_season_note(model.toString())
    if note is None:
        return
    advice = "; a multiplicative season needs values > 0" if note.startswith("data <= 0") else ""
    warnings.warn(
        f"update_model: the multiplicative Holt-Winters model was fitted with an additive season ({note}){advice}",
        UserWarning,
        stacklevel=3,
    )


def _restore(text, cls=None):
    """Rebuilds a pickled model from its state text (the target of ``OnlinePredictor.__reduce__``)."""
    cls = OnlinePredictor if cls is None else cls
    obj = cls.__new__(cls)
    obj.__setstate__({"j_fm": text})
    return obj


class OnlinePredictor:
    """An online forecasting model: updated in real time with scalar data, forecasting from its
    most recent updates. Pickles as the engine's serialised text under the key "j_fm".

    Restoring a pickle runs the engine's state reader on the text; unpickling a saved forecaster
    is as unsafe as unpickling anything else, so load only pickles you trust.

    Build one with a factory of ``forecasters`` (``hws``, ``arima``, ``arma``, ``bats``,
    ``auto``) or ``forecasters.load``, not directly. Times are whole-number ticks that
    increase from one update to the next; a NaN or infinite value counts as missing.

    Parameters
    ----------
    tsc : context
        The engine context.
    algorithm : engine algorithm or None
        The algorithm a new engine model is built on; required unless ``j_fm`` is given.
    interpolator : engine gap filler, optional
        Filler for missing values met after initialisation.
    j_fm : engine model, optional
        An existing engine model to adopt (then ``algorithm`` and ``interpolator`` must be None).

    Raises
    ------
    TSErrorWithMessage
        Neither ``algorithm`` nor ``j_fm`` is given, or ``j_fm`` comes with an algorithm or
        an interpolator.
    """

    def __init__(self, tsc, algorithm, interpolator=None, j_fm=None):
        self._tsc = tsc
        if j_fm is None:
            if not algorithm:
                raise TSErrorWithMessage("algorithm must be set if a OnlinePredictor is not given")
            engine_class = self._tsc.packages.time_series.forecasting.models.OnlinePredictor
            if interpolator:
                self._j_fm = engine_class(algorithm, interpolator)
            else:
                self._j_fm = engine_class(algorithm)
        else:
            if algorithm or interpolator:
                raise TSErrorWithMessage(
                    "If a java Forecasting model is already given, both algorithm and interpolator should be set to None"
                )
            self._j_fm = j_fm
        self._time_units = self._tsc.packages.time_series.forecasting.timeseries.TimeUnits.Undefined

    def __getstate__(self):
        return {"j_fm": _fc.serialize_model(self._j_fm)}

    def __reduce__(self):
        # The state text alone, restored by one function call: no state dictionary to build,
        # pickle and unpack on each round trip. Pickles holding the dictionary still load.
        text = _fc.serialize_model(self._j_fm)
        cls = type(self)
        return (_restore, (text,)) if cls is OnlinePredictor else (_restore, (text, cls))

    def __setstate__(self, d):
        text = d["j_fm"]
        if not isinstance(text, str):
            raise TypeError(f"deserializeModel: expected state text, got {type(text).__name__}")
        self._j_fm = _fc.deserialize_model(text)
        self._time_units = _fc.TimeUnits.Undefined

    @property
    def _tsc(self):
        # The engine context, looked up when a method needs it (a restored pickle has none).
        tsc = self.__dict__.get("_tsc_")
        if tsc is None:
            from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

            tsc = self.__dict__["_tsc_"] = get_or_create()
        return tsc

    @_tsc.setter
    def _tsc(self, value):
        self.__dict__["_tsc_"] = value

    def is_initialized(self):
        """Whether the model has trained on enough values to forecast (bool)."""
        return self._j_fm.isInitialized()

    def update_model(self, timestamp, value):
        """Train on one point (an int time and a number) or on many (two lists, numpy arrays or
        pandas series of whole-number times and numbers).

        Parameters
        ----------
        timestamp : int or sequence of int
            Time tick(s), whole numbers >= 0 increasing past the last tick trained on.
        value : float or sequence of float
            Value(s) at those ticks, as many as the ticks; NaN or infinity is a missing value.

        Raises
        ------
        TypeError
            The arguments are neither an int and a number nor two sequences, or a sequence
            holds text.
        ValueError
            A time is negative, not a whole number or not increasing, or the two sequences
            differ in length.

        Warns
        -----
        UserWarning
            The call initialised a multiplicative Holt-Winters model whose training values hold
            one at or below zero: its season was fitted additive; the warning names the first
            such value and its position among the training values.
        """
        self._update(timestamp, value, training=False)

    def _train(self, timestamp, value):
        """As `update_model` with two sequences, for an estimator's fit: the values are the model's
        training history, fitted whole where it has no fit yet, however few (values given together
        to `update_model` are a history only from three and a quarter times what the first fit
        needs; fewer are learnt one at a time)."""
        self._update(timestamp, value, training=True)

    def _update(self, timestamp, value, training):
        fitting = not self._j_fm.isInitialized()
        if isinstance(timestamp, list) and isinstance(value, list):
            if training:
                _fc.bulk_train(self._j_fm, str(timestamp), str(value), training=True)
            else:
                bulk_train = self._tsc.packages.time_series.transforms.forecastors.HostConnector.bulkTrain
                bulk_train(self._j_fm, str(timestamp), str(value))
        elif _is_sequence(timestamp) and _is_sequence(value):
            _fc.update_many(self._j_fm, _numeric_array(timestamp, "times"), _numeric_array(value, "values"),
                            training=training)
        elif isinstance(timestamp, (int, np.integer)) and isinstance(value, (float, int, np.floating, np.integer)):
            self._j_fm.updateModel(self._time_units, int(timestamp), float(value))
        else:
            raise TypeError(
                f"{_UPDATE_KINDS}; update_model: provide an int time and a number, or two sequences (lists, numpy "
                f"arrays or pandas series) of times and values; got {type(timestamp).__name__} and "
                f"{type(value).__name__}"
            )
        if fitting:
            _warn_additive_season(self._j_fm)

    def forecast_at(self, at):
        """Forecast the value at a time tick.

        Parameters
        ----------
        at : int or float
            Time tick; the steps ahead are its distance from the last tick trained on over the
            average interval between ticks, rounded (0: the one-step prediction of the last
            value).

        Returns
        -------
        float
            The forecast; NaN for a tick before the last one or while the model is not
            initialised.

        Warns
        -----
        RuntimeWarning
            The model is not initialised yet, so the forecast is NaN; the warning names the
            training values the model holds and how many it needs.
        """
        result = self._j_fm.forecastAt(at)
        if result != result and not self._j_fm.isInitialized():
            _warn_not_initialised(self._j_fm, "forecast_at")
        return result

    def forecast_at_many(self, ats):
        """``forecast_at`` for each time, in one engine call (one forecast path).

        Parameters
        ----------
        ats : array-like of float
            Time ticks to forecast at.

        Returns
        -------
        numpy.ndarray
            One float per tick (NaN where ``forecast_at`` gives NaN).

        Warns
        -----
        RuntimeWarning
            The model is not initialised yet, so every forecast is NaN.
        """
        result = _fc.forecast_at_many(self._j_fm, np.asarray(ats, dtype=np.float64))
        if len(result) and not self._j_fm.isInitialized():
            _warn_not_initialised(self._j_fm, "forecast_at_many")
        return result

    def bounds_at(self, at, confidence):
        """Interval around the forecast at a time tick.

        Parameters
        ----------
        at : int or float
            A later time tick, as for ``forecast_at``.
        confidence : float
            Probability, strictly between 0 and 1, that the value lies within the bounds.

        Returns
        -------
        list of float
            ``[lower, upper]``; ``[-inf, inf]`` when the bounds cannot be computed.

        Raises
        ------
        ValueError
            ``confidence`` is not strictly between 0 and 1.
        """
        bounds = self._j_fm.boundsAt(at, confidence)
        return [bounds[0], bounds[1]]

    def bounds_at_many(self, ats, confidence):
        """``bounds_at`` for each time, in one engine call.

        Parameters
        ----------
        ats : array-like of float
            Time ticks, n of them.
        confidence : float
            Probability, strictly between 0 and 1, that a value lies within its bounds.

        Returns
        -------
        numpy.ndarray
            Shape (n, 2): lower and upper bound per tick (-inf and +inf where they cannot be
            computed).

        Raises
        ------
        ValueError
            ``confidence`` is not strictly between 0 and 1.
        """
        return _fc.bounds_at_many(self._j_fm, ats, confidence)

    def error_at(self, at):
        """Error estimate of the forecast at a later time tick (float): the realised root mean
        squared error for steps within the error horizon, a model-based one beyond it; NaN
        where the algorithm cannot tell."""
        return self._j_fm.errorAt(at)

    def reset_model(self):
        """Forget every value trained on, keeping the settings."""
        self._j_fm.resetModel()

    def save(self, path):
        """Write the model to the file ``path``, read back by ``forecasters.load``.

        Raises
        ------
        ValueError
            The file cannot be written; the message carries the operating system's reason.
            The file is written beside ``path`` and renamed into place, so an existing file
            stays whole when the save fails. A path that names a character or block device, a
            FIFO or a socket (or a link to one) is refused before anything is written, naming
            what it is: the save would put a file in the node's place.

        The new file keeps the owner, group and mode of the file it replaces where the saver
        may give them (root may; an owner may give its own file a group it belongs to); where
        the owner cannot be kept, the file takes the mode a new file takes (the process's
        umask), so that a private mode never shuts the owner out of its model; a new file takes
        the umask. Where ``path`` is a symbolic link (or a link lies on the way), the file it
        names is replaced and the link stays; a link that lies in a sticky world-writable folder
        (such as the system's temporary folder) and belongs neither to the saver nor to the
        folder's owner is refused with a ValueError naming it, as the kernel's rule for such
        links (``fs.protected_symlinks``) would, whatever the system's setting.

        The temporary has a name no other writer takes, and the save renames only that file:
        two hosts saving one file on a share whose locks each keeps to itself (NFS with local
        locks, sshfs, SMB) never tear it; there one of them may fail with a ValueError saying
        that the other took its temporary for a killed save's. The temporaries that killed saves
        of the same file left beside it are removed, found by a few names beside the file
        without reading the folder (a writer holds a lock on its temporary while it lives, so a
        save under way is never disturbed where the file system's locks reach every writer).
        """
        self._tsc.packages.time_series.transforms.forecastors.HostConnector.saveOnlinePredictor(self._j_fm, path)

    @property
    def average_interval(self):
        """Mean interval between the ticks trained on (float); -1 below two updates."""
        return self._j_fm.getAverageInterval()

    @property
    def error_horizon_length(self):
        """Steps ahead whose realised errors are tracked (int)."""
        return self._j_fm.getErrorHorizonLength()

    @property
    def initial_time_updated(self):
        """First time tick trained on (-1 before the model is initialised)."""
        return self._j_fm.getInitialTimeUpdated()

    @property
    def last_time_updated(self):
        """Last time tick trained on (-1 before any update)."""
        return self._j_fm.getLastTimeUpdated()

    def __str__(self):
        return str(self._j_fm.toString())

    def __repr__(self):
        return self.__str__()

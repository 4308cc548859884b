"""Store of fitted forecasting pipelines and read-out of their model settings.

A saved pipeline is one pickle (highest protocol) inside a gzip stream.
"""

import gzip
import logging
import os
import pickle

from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.utils.messages.messages import Messages

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

_MISSING = object()


def _last_step_estimator(chain):
    return chain.steps[-1][1]


def _first_attr(obj, names):
    for name in names:
        value = getattr(obj, name, _MISSING)
        if value is not _MISSING:
            return value
    return _MISSING


def _chain_class():
    """The forecasting-chain class (imported on first use: it lives in a package above this one
    and imports this module)."""
    from quilta_ts_libs.sklearn.quilta_forecast_chain import QuiltaForecastChain

    return QuiltaForecastChain


class Score:
    """Class-level toolbox for fitted forecasting models and pipelines."""

    PREDICT_SLIDING_WINDOW = "sliding_window"
    PREDICT_FORECAST = "forecast"

    @classmethod
    def get_estimator(cls, pipeline_obj):
        """Return the object that carries the model settings: the innermost last step of
        scikit-learn pipelines, the innermost chain of nested forecasting chains, else the
        object itself."""
        if isinstance(pipeline_obj, Pipeline) and not isinstance(pipeline_obj, _chain_class()):
            return cls.get_estimator(pipeline_obj[-1])
        if isinstance(pipeline_obj, _chain_class()) and isinstance(
            pipeline_obj[-1], _chain_class()
        ):
            return cls.get_estimator(pipeline_obj[-1])
        return pipeline_obj

    @classmethod
    def get_lookback_win(cls, pipeline_obj):
        """The lookback window, as the estimator stores it."""
        est = cls.get_estimator(pipeline_obj)
        if isinstance(est, _chain_class()):
            return _last_step_estimator(est).lookback_window
        if hasattr(est, "lookback_win"):
            return est.lookback_win
        return est.lookback_window

    @classmethod
    def get_target_columns(cls, pipeline_obj):
        """The target columns, as the estimator stores them."""
        est = cls.get_estimator(pipeline_obj)
        if isinstance(est, _chain_class()):
            return _last_step_estimator(est).target_columns
        if hasattr(est, "target_column_indices"):
            return est.target_column_indices
        return est.target_columns

    @classmethod
    def get_feature_columns(cls, pipeline_obj):
        """The feature columns, look-ahead feature columns appended; [] when there are none."""
        est = cls.get_estimator(pipeline_obj)
        if isinstance(est, _chain_class()):
            return _last_step_estimator(est).feature_columns
        if hasattr(est, "feature_column_indices"):
            return est.feature_column_indices
        if hasattr(est, "feature_columns") and hasattr(est, "look_ahead_fcolumns"):
            if est.look_ahead_fcolumns is None:
                return est.feature_columns
            return est.feature_columns + est.look_ahead_fcolumns
        if hasattr(est, "feature_columns"):
            return est.feature_columns
        return []

    @classmethod
    def get_prediction_win(cls, pipeline_obj):
        """The prediction window; 1 when the estimator names none."""
        est = cls.get_estimator(pipeline_obj)
        if isinstance(est, _chain_class()):
            return _last_step_estimator(est).prediction_horizon
        value = _first_attr(est, ("prediction_win", "pred_win", "prediction_horizon"))
        return 1 if value is _MISSING else value

    @classmethod
    def get_model_type(cls, pipeline_obj):
        """"exogenous" when the model uses exogenous columns, else "non-exogenous"."""
        flag = False
        est = cls.get_estimator(pipeline_obj)
        if hasattr(est, "is_exogenous_pipeline_"):
            flag = est.is_exogenous_pipeline_
        elif type(est) is _chain_class():
            from quilta_ts_libs.utils.pipeline_naming import Pipeline_naming

            step = est.steps[-1][1] if hasattr(est, "steps") else est
            pipeline_name, _short_name = Pipeline_naming.get_names_from_quilta_estimator(step)
            if "Exogenous" in pipeline_name:
                flag = True
        return "exogenous" if flag else "non-exogenous"

    @classmethod
    def save(cls, pipeline_obj, file_path, verbose=False):
        """Save `pipeline_obj` to `file_path` as a gzip-compressed pickle.

        Returns True when the file was written, False otherwise. The file is written under a
        temporary name in the same folder and renamed into place, so an earlier file at
        `file_path` stays intact when saving fails, and the temporary file is removed on any
        failure; the leftovers of saves killed in that folder are removed first
        (`atomic_paths.remove_leftovers`). Where `file_path` is a symbolic link, the file it
        names is replaced and the link stays; a path that names a device, a FIFO or a socket (or a
        link to one) is refused, the node left as it was, and a ".." after a link is taken from
        where the link leads, as the system takes it. `file_path` is a str or any path-like object. An
        ordinary error is logged at warning level ("Could not save pipeline",
        followed by the error) and not raised; interruptions and exit requests propagate.
        """
        try:
            file_path = os.fspath(file_path)
            target = atomic_paths.link_target(file_path)
            atomic_paths.remove_leftovers(os.path.dirname(target))
            with atomic_paths.Claim(target, "tmp") as claim:
                # Created like an ordinary new file (mode 0666 less the umask), never overwriting.
                fd = os.open(claim.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
                with os.fdopen(fd, "wb") as raw:
                    with gzip.GzipFile(filename=file_path, mode="wb", fileobj=raw) as stream:
                        pickle.dump(pipeline_obj, stream, protocol=pickle.HIGHEST_PROTOCOL)
                    raw.flush()
                    os.fsync(raw.fileno())
                atomic_paths.replace_file(claim.path, target)
            if verbose:
                print("Saved model ", pipeline_obj, " to file ", file_path)
        except Exception as exc:
            logger.warning("Could not save pipeline: %s: %s", type(exc).__name__, exc)
            return False
        return True

    @classmethod
    def load(cls, file_path, verbose=False):
        """Load the object saved by `save` at `file_path`.

        Unpickling runs code named in the file: load only files of a trusted origin.
        """
        if isinstance(file_path, os.PathLike):
            file_path = os.fspath(file_path)
        if verbose:
            print("Loading Model(s) from location ", file_path)
        if not os.path.isfile(file_path):
            cls._raise("QUILTATSLIBS0003E", file_path)
        try:
            with gzip.open(file_path, "rb") as stream:
                obj = pickle.load(stream)
        except Exception:
            cls._raise("QUILTATSLIBS0001E", file_path)
        if obj is None:
            cls._raise("QUILTATSLIBS0002E", file_path)
        return obj

    @staticmethod
    def _raise(code, file_path):
        text = Messages.get_message(file_path, message_id=code)
        logger.error(text)
        raise Exception(text)

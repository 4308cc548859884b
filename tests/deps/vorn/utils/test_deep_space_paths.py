"""Every path of both deep-learning forecasting search spaces, built as a forecasting pipeline
with a tiny network trained for one epoch, fits a small series and forecasts it.

TensorFlow is loaded only in a child interpreter (and its joblib workers), never in the test
process."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import optional_stacks

pytestmark = [
    pytest.mark.slow,
    optional_stacks.needs("dl", "tensorflow"),
]

_CHILD = textwrap.dedent("""
    import itertools, json, sys
    from joblib import Parallel, delayed

    # stage sizes with TensorFlow present: value transformer, window features, scaler, network;
    # and scaler (or none), window tensor, network
    SIZES = {"get_DL_forcaster_dag": [8, 6, 1, 2], "get_timeseries_DL_forcaster_dag": [2, 1, 6]}

    def fit_path(builder, choice):
        import logging, warnings
        import numpy as np
        import keras
        import tensorflow as tf
        from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
        from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as plans

        warnings.simplefilter("ignore")
        logging.disable(logging.WARNING)
        # Each path builds a new network, so in graph mode every fit traces and optimises its
        # own train and predict functions (most of a one-epoch fit of a tiny network). The paths
        # check that every stage combination builds, fits and forecasts, which does not depend
        # on how Keras executes the steps, so they run eagerly; graph-mode training of every
        # network class stays checked by tests/deps/vorn/deep_learning/test_networks.py, whose
        # regressors are fitted through the forecasting pipeline without this switch.
        tf.config.run_functions_eagerly(True)
        stages = getattr(plans, builder)()
        if [len(stage) for stage in stages] != SIZES[builder]:
            return builder, "stage sizes %r" % ([len(stage) for stage in stages],)
        steps = [stage[i] for stage, i in zip(stages, choice)]
        label = builder + ":" + "/".join(name for name, _ in steps)
        # one batch holds every window of the 40-point series: one training step per fit
        steps[-1][1].set_params(units=4, epochs=1, batch_size=64)
        # inside (0, 1), so that every value transformer is defined; column 0 is time
        t = np.arange(40.0)
        series = np.column_stack([t, 0.5 + 0.3 * np.sin(t / 3.0) + 0.004 * t])
        try:
            forecaster = Forecaster(steps=steps, feature_columns=[1], target_columns=[1],
                                    lookback_win=4, pred_win=2)
            forecast = np.asarray(forecaster.fit(series).predict(series), dtype=float)
        except Exception as error:  # reported with the path that raised it
            return label, repr(error)[:300]
        finally:
            # the global state only: a full garbage collection per path costs more than the fit
            keras.backend.clear_session(free_memory=False)
        if forecast.size != 2 or not np.all(np.isfinite(forecast)):
            return label, "forecast %r" % (forecast,)
        return label, None

    jobs = [(builder, choice) for builder, sizes in SIZES.items()
            for choice in itertools.product(*(range(n) for n in sizes))]
    results = Parallel(n_jobs=2)(delayed(fit_path)(*job) for job in jobs)
    print(json.dumps({"paths": len(results),
                      "failures": [r for r in results if r[1] is not None]}))
""")


def test_every_path_of_both_deep_learning_spaces_fits_and_forecasts():
    # one thread per TensorFlow and OpenMP pool: the two workers already fill two cores
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), TF_CPP_MIN_LOG_LEVEL="3",
               TF_NUM_INTRAOP_THREADS="1", TF_NUM_INTEROP_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", _CHILD], capture_output=True, text=True,
                          env=env, timeout=3600)
    assert done.returncode == 0, done.stderr[-3000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["failures"] == []
    assert seen["paths"] == 8 * 6 * 2 + 2 * 6


_TRAINED_CHILD = textwrap.dedent("""
    import json, logging, warnings
    import numpy as np
    from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
    from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as plans

    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    # MinMaxScaler, Flatten, MinMaxXYScaler, DNNRegressor: the plainest path of the space
    steps = [stage[i] for stage, i in zip(plans.get_DL_forcaster_dag(), (7, 0, 0, 0))]
    steps[-1][1].set_params(units=16, epochs=300, batch_size=64)
    t = np.arange(60.0)
    series = np.column_stack([t, 0.5 + 0.3 * np.sin(t / 3.0)])
    forecaster = Forecaster(steps=steps, feature_columns=[1], target_columns=[1],
                            lookback_win=4, pred_win=2)
    forecast = np.asarray(forecaster.fit(series).predict(series), dtype=float).ravel()
    print(json.dumps({"steps": [name for name, _ in steps], "forecast": forecast.tolist()}))
""")


def test_a_path_trained_longer_continues_the_series():
    # the sweep above trains one step per path, so it cannot check values; one path trained
    # properly must continue the sine it was given: the continuation is known exactly, the
    # series' mean would miss it by 0.27 and a forecast left in the scalers' units by 0.15
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), TF_CPP_MIN_LOG_LEVEL="3",
               TF_NUM_INTRAOP_THREADS="1", TF_NUM_INTEROP_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", _TRAINED_CHILD], capture_output=True,
                          text=True, env=env, timeout=1800)
    assert done.returncode == 0, done.stderr[-3000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["steps"] == ["MinMaxScaler", "Flatten", "MinMaxXYScaler", "DNNRegressor"]
    truth = 0.5 + 0.3 * np.sin(np.arange(60, 62) / 3.0)
    assert np.max(np.abs(np.asarray(seen["forecast"]) - truth)) < 0.1

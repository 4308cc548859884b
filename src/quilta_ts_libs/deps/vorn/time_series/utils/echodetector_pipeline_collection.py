"""Builder of reconstruction anomaly pipelines: a window transformer followed by one of the
encoder-decoders, inside an `EchoDetector`.

The networks load Keras and TensorFlow, so their module is imported when a pipeline is built,
not when this module loads.
"""

from quilta_ts_libs.deps.vorn.time_series.pipeline._echo_detector import EchoDetector

# model name -> (encoder-decoder class name, windows as a (rows, variables) tensor)
ECHO_MODELS = {
    "DNN_AutoEncoder": ("DNNAutoEncoder", False),
    "Seq2seq_AutoEncoder": ("Seq2SeqAutoEncoder", True),
    "CNN_AutoEncoder": ("CNNAutoEncoder", True),
    "DNN_VariationalAutoEncoder": ("DNNVariationalAutoEncoder", False),
}


def get_echodetector_anomaly_estimator(
    feature_columns,
    anomaly_estimator="DNN_AutoEncoder",
    lookback_win=None,
    target_columns=None,
    time_column=None,
    scoring_method="iid",
    observation_window=10,
    scoring_threshold=10,
    store_lookback_history=True,
):
    """An unfitted reconstruction anomaly pipeline (``EchoDetector``) of two steps.

    "window" makes lookback windows of the feature columns (flattened for the dense models,
    (rows, variables) tensors for the sequence and convolutional ones); "model" is the
    encoder-decoder named, sized to the windows when the pipeline is fitted. The networks
    standardise every window position before training, so series of any level and scale
    train alike.

    Parameters
    ----------
    feature_columns : list of int
        Column positions of the variables to window.
    anomaly_estimator : str, default "DNN_AutoEncoder"
        "DNN_AutoEncoder", "Seq2seq_AutoEncoder", "CNN_AutoEncoder" or
        "DNN_VariationalAutoEncoder" (or an enumeration member with such a value).
    lookback_win : int, optional
        Rows per window (None: 1).
    target_columns : list of int, optional
        Column positions of the targets (None: the feature columns).
    time_column : int, optional
        Position of the time column.
    scoring_method : str, default "iid"
        How reconstruction errors become labels (see ``EchoDetector``).
    observation_window : int, default 10
        Window of the scoring scheme, in rows.
    scoring_threshold : number, default 10
        Under "iid" a reconstruction error in the series' units; otherwise the scheme's
        threshold in its unit.
    store_lookback_history : bool, default True
        Keep the last training rows to complete the windows of data scored later.

    Returns
    -------
    EchoDetector
        The unfitted pipeline. Building it loads TensorFlow (the ``dl`` extra).

    Raises
    ------
    ValueError
        For any other model name (window outlier detectors such as "IsolationForest" label
        windows instead of reconstructing them and belong in a ``SpanDetector``), or when
        ``feature_columns`` is empty.
    ImportError
        When TensorFlow, Keras or scikeras is not installed.
    """
    name = getattr(anomaly_estimator, "value", anomaly_estimator)
    if name not in ECHO_MODELS:
        raise ValueError(
            "unknown reconstruction model %r: expected one of %s"
            % (name, ", ".join(ECHO_MODELS))
        )
    if feature_columns is None or len(feature_columns) == 0:
        raise ValueError("feature_columns must list the positions of the feature columns")
    features = [int(c) for c in feature_columns]
    targets = features if target_columns is None else [int(c) for c in target_columns]
    # The library's window transformers live in a package above this one.
    from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
        Flatten,
        TimeTensorTransformer,
    )

    window_class = TimeTensorTransformer if ECHO_MODELS[name][1] else Flatten
    window = window_class(
        feature_col_index=features,
        target_col_index=targets,
        lookback_win=1 if lookback_win is None else lookback_win,
        pred_win=0,
    )
    from quilta_ts_libs.deps.vorn.deep_learning import autoencoder

    model = getattr(autoencoder, ECHO_MODELS[name][0])()
    return EchoDetector(
        [("window", window), ("model", model)],
        feature_columns=features,
        target_columns=targets,
        lookback_win=lookback_win,
        time_column=time_column,
        store_lookback_history=store_lookback_history,
        observation_window=observation_window,
        scoring_method=scoring_method,
        scoring_threshold=scoring_threshold,
    )

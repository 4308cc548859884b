"""The outlier detectors of the algorithms package beside PyOD and isotree.

Fit and score on a correlated Gaussian set with 1 % planted rows (1e5 x 10 by default): HBOS,
KDE, the PCA reconstruction score, MCD, the isolation forests (ours on the forest kernel, the
random partition forest), the sampling SVDD, the robust PCA and the autoencoder, each beside its
PyOD counterpart (HBOS, KDE, PCA, MCD, IForest, OCSVM, AutoEncoder) and isotree where
installed. Prints time, ROC AUC and the time ratio ours / theirs from this one run. KDE and the
one-class SVM are quadratic in the rows: they run on the first ``--quadratic-rows`` rows. The
quick run (``--quick``) runs PyOD's numba functions (its HBOS) as plain Python rather than
compiling them.

    PYTHONPATH=src python bench/bench_outlier_detectors.py [--rows 100000] [--cols 10]
"""

import argparse
import time

import numpy as np
from sklearn.metrics import roc_auc_score

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_mincovdet import MinCovDet
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.hbos import HBOS
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.kde import KDE
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sample_svdd import SampleSVDD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import SPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.timeseries_isolation_forest import TSIsolationForest
from _quick import interpret_numba, parse_args

interpret_numba()  # PyOD's HBOS (PyOD is imported in the functions)

try:
    import isotree
except ImportError:  # optional peer
    isotree = None


def pyod(name, cls):
    try:
        module = __import__(f"pyod.models.{name}", fromlist=[cls])
        return getattr(module, cls)
    except Exception:  # optional peer (AutoEncoder also needs torch)
        return None


def planted(n, d, seed=0):
    rng = np.random.default_rng(seed)
    A = rng.normal(size=(3, d))
    X = rng.normal(size=(n, 3)) @ A + 0.3 * rng.normal(size=(n, d))
    k = max(1, n // 100)
    u = rng.normal(size=(k, d))
    X[:k] = 3.0 * np.sqrt(d) * u / np.linalg.norm(u, axis=1, keepdims=True)
    y = np.zeros(n)
    y[:k] = 1
    return X, y


def run(name, make, score, X, y):
    start = time.perf_counter()
    model = make().fit(X)
    s = np.asarray(score(model, X), dtype=float)
    elapsed = time.perf_counter() - start
    print(f"  {name:<34} {elapsed:9.3f} s  AUC {roc_auc_score(y, s):.4f}")
    return elapsed


def pair(label, ours, peer, X, y):
    t_ours = run(f"{label} (ours)", *ours, X, y)
    if peer is None:
        print(f"  {label}: peer not installed")
        return
    name, make, score = peer
    t_peer = run(name, make, score, X, y)
    print(f"  ratio ours / {name}: {t_ours / t_peer:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--cols", type=int, default=10)
    parser.add_argument("--quadratic-rows", type=int, default=10_000)
    parser.add_argument("--epochs", type=int, default=5)
    args = parse_args(parser, rows=500, quadratic_rows=200, epochs=1)
    X, y = planted(args.rows, args.cols)
    Xq, yq = X[: args.quadratic_rows], y[: args.quadratic_rows]
    if yq.sum() == 0:
        Xq, yq = planted(args.quadratic_rows, args.cols, seed=1)
    print(f"{len(X)} rows x {X.shape[1]} columns, {int(y.sum())} planted; quadratic methods on {len(Xq)} rows")
    dec = lambda m, A: m.decision_function(A)  # noqa: E731
    HBOSp, KDEp, PCAp, MCDp = pyod("hbos", "HBOS"), pyod("kde", "KDE"), pyod("pca", "PCA"), pyod("mcd", "MCD")
    IForestp, OCSVMp, AEp = pyod("iforest", "IForest"), pyod("ocsvm", "OCSVM"), pyod("auto_encoder", "AutoEncoder")
    print("histograms")
    pair("HBOS", (HBOS, dec), HBOSp and ("PyOD HBOS", HBOSp, dec), X, y)
    run("SPAD (ours)", SPAD, lambda m, A: m.anomaly_score(A), X, y)
    print("density")
    pair("KDE", (KDE, dec), KDEp and ("PyOD KDE", KDEp, dec), Xq, yq)
    print("subspace and covariance")
    pair("AnomalyPCA", (AnomalyPCA, dec), PCAp and ("PyOD PCA", PCAp, dec), X, y)
    pair("MinCovDet", (lambda: MinCovDet(random_state=0), dec),
         MCDp and ("PyOD MCD", lambda: MCDp(random_state=0), dec), X, y)
    run("AnomalyRobustPCA (ours)", AnomalyRobustPCA, lambda m, A: m.anomaly_score(A), X, y)
    print("forests, 100 trees x 256 rows")
    pair("TSIsolationForest", (lambda: TSIsolationForest(random_state=0), lambda m, A: -m.decision_function(A)),
         IForestp and ("PyOD IForest", lambda: IForestp(random_state=0, n_jobs=1), dec), X, y)
    run("RandomPartitionForest (ours)", lambda: RandomPartitionForest(random_state=0),
        lambda m, A: m.anomaly_score(A), X, y)
    if isotree is not None:
        run("isotree (axis-parallel)", lambda: isotree.IsolationForest(ndim=1, sample_size=256, ntrees=100,
                                                                        nthreads=1, random_seed=0),
            lambda m, A: m.predict(A), X, y)
    else:
        print("  isotree not installed")
    print("support vector descriptions")
    pair("SampleSVDD", (lambda: SampleSVDD(random_state=0), lambda m, A: -m.decision_function(A)),
         OCSVMp and ("PyOD OCSVM", OCSVMp, dec), Xq, yq)
    print("autoencoders")
    try:
        from quilta_ts_libs.deps.vorn.deep_learning.anomaly_detector import DNNAutoEncoder

        import keras  # noqa: F401

        ours = (lambda: DNNAutoEncoder(epochs=args.epochs, random_state=0), lambda m, A: m.predict(A))
    except ImportError:
        ours = None
    if ours is None:
        print("  Keras not installed: no autoencoder run")
    else:
        pair("DNNAutoEncoder", ours, AEp and ("PyOD AutoEncoder", lambda: AEp(epoch_num=args.epochs, verbose=0), dec),
             X, y)


if __name__ == "__main__":
    main()

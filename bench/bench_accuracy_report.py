"""Quality evaluator beside scikit-learn.

* single-label evaluation of N examples (default 10 000) over K classes: `QualityEvaluator.run`
  (per class, macro, micro) beside scikit-learn's `precision_recall_fscore_support` called
  three times (per class, macro, micro), with the largest difference of the scores;
* multi-label evaluation of the same number of examples of (token, label) items, tuple
  matching, beside scikit-learn's per-class and micro scores on a binarised label matrix.

Ratios are taken within one run. Usage: python bench/bench_accuracy_report.py [--examples N]
"""

import argparse
import time

import numpy as np
from sklearn.metrics import precision_recall_fscore_support
from sklearn.preprocessing import MultiLabelBinarizer

from quilta_ts_libs.deps.belcar_core.toolkit.accuracy_report import EvalTypes, QualityEvaluator
from _quick import parse_args


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def single_label(n, k, repeat, rng):
    gold = [f"class{i}" for i in rng.integers(0, k, n)]
    pred = [g if rng.random() < 0.6 else f"class{i}" for g, i in zip(gold, rng.integers(0, k, n))]
    classes = list(dict.fromkeys(x for pair in zip(gold, pred) for x in pair))

    def ours():
        return QualityEvaluator(gold, pred).run(EvalTypes.SINGLELABEL_MULTICLASS)

    def sklearn():
        return [precision_recall_fscore_support(gold, pred, labels=classes, average=avg, zero_division=0)
                for avg in (None, "macro", "micro")]

    t_ours, out = best_of(repeat, ours)
    t_sk, (per, macro, micro) = best_of(repeat, sklearn)
    got = np.array([[out["per_class_confusion_matrix"][c][f] for c in classes] for f in ("precision", "recall", "f1")])
    diff = max(np.abs(got - np.array(per[:3])).max(),
               abs(out["macro_f1"] - macro[2]), abs(out["micro_f1"] - micro[2]))
    print(f"single-label, {n} examples, {k} classes")
    print(f"  QualityEvaluator.run                       {t_ours * 1e3:9.1f} ms  {t_ours / t_sk:6.2f}x scikit-learn")
    print(f"  precision_recall_fscore_support x3         {t_sk * 1e3:9.1f} ms  largest score difference {diff:.1e}")


def multi_label(n, k, repeat, rng):
    tokens = [f"tok{i}" for i in range(50)]

    def example():
        size = int(rng.integers(1, 5))
        return [(tokens[int(t)], f"L{int(c)}") for t, c in zip(rng.integers(0, 50, size), rng.integers(0, k, size))]

    gold = [example() for _ in range(n)]
    pred = [g[: max(1, len(g) - 1)] + example()[:1] for g in gold]

    def ours():
        return QualityEvaluator(gold, pred).run(EvalTypes.MULTILABEL_MULTICLASS, lambda item: item[1],
                                                lambda ex, label: [i for i in ex if i[1] == label])

    binarizer = MultiLabelBinarizer().fit(gold + pred)

    def sklearn():
        y_true = binarizer.transform([set(g) for g in gold])
        y_pred = binarizer.transform([set(p) for p in pred])
        return precision_recall_fscore_support(y_true, y_pred, average="micro", zero_division=0)

    t_ours, out = best_of(repeat, ours)
    t_sk, micro = best_of(repeat, sklearn)
    print(f"multi-label (tuple matching), {n} examples")
    print(f"  QualityEvaluator.run                       {t_ours * 1e3:9.1f} ms  {t_ours / t_sk:6.2f}x scikit-learn")
    print(f"  binarised precision_recall_fscore_support  {t_sk * 1e3:9.1f} ms  micro F1 difference "
          f"{abs(out['micro_f1'] - micro[2]):.1e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--examples", type=int, default=10_000)
    parser.add_argument("--classes", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=5)
    args = parse_args(parser, examples=1000, repeat=1)
    rng = np.random.default_rng(0)
    single_label(args.examples, args.classes, args.repeat, rng)
    multi_label(args.examples, args.classes, args.repeat, rng)


if __name__ == "__main__":
    main()

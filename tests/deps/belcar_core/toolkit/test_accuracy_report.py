"""Quality evaluator: records, confusion-matrix arithmetic, single-label, multi-label and
hierarchical evaluations and the dispatch, checked against scikit-learn where it applies."""

import logging

import numpy as np
import pytest
from sklearn.metrics import precision_recall_fscore_support

from quilta_ts_libs.deps.belcar_core.toolkit.accuracy_report import (
    EvalTypes, F1Metrics, F1MetricsContainer, QualityEvaluator)

KEYS = ["per_class_confusion_matrix", "macro_true_positive", "macro_false_positive",
        "macro_false_negative", "macro_precision", "macro_recall", "macro_f1", "micro_precision",
        "micro_recall", "micro_f1", "overall_tp", "overall_fp", "overall_fn"]
EXTRA = ["detailed_metrics", "micro_precision_partial_match", "micro_recall_partial_match",
         "micro_f1_partial_match"]


def rec(tp, fp, fn):
    return F1Metrics(true_positive=tp, false_positive=fp, false_negative=fn, precision=0.0, recall=0.0, f1=0.0)


def test_records_and_enum():
    assert F1Metrics() == F1Metrics(None, None, None, None, None, None)
    assert repr(F1Metrics(1)).startswith("F1Metrics(true_positive=1, false_positive=None")
    assert EvalTypes.SINGLELABEL_MULTICLASS.value == 1
    assert EvalTypes.SINGLELABEL_MULTICLASS != 1 and EvalTypes.SINGLELABEL_MULTICLASS != "SINGLELABEL_MULTICLASS"


def test_confusion_matrix_arithmetic():
    per_class = {"A": rec(2, 1, 1), "B": rec(0, 0, 3)}
    out = QualityEvaluator.calc_metrics_from_confusion_matrix(per_class)
    assert isinstance(out, F1MetricsContainer) and out.per_class_confusion_matrix is per_class
    a = per_class["A"]
    assert (a.precision, a.recall, a.f1) == pytest.approx((2 / 3, 2 / 3, 2 / 3))
    assert (per_class["B"].precision, per_class["B"].recall, per_class["B"].f1) == (0.0, 0.0, 0.0)
    assert out.macro_metrics.true_positive is None
    assert (out.macro_metrics.precision, out.macro_metrics.recall, out.macro_metrics.f1) == pytest.approx((1 / 3,) * 3)
    micro = out.micro_metrics
    assert (micro.true_positive, micro.false_positive, micro.false_negative) == (2, 1, 4)
    assert (micro.precision, micro.recall, micro.f1) == pytest.approx((2 / 3, 1 / 3, 4 / 9))
    carried = {"C": F1Metrics(0, 0, 0, 0.5, 0.25, 0.125)}
    QualityEvaluator.calc_metrics_from_confusion_matrix(carried)
    # Rates without counts behind them are carried in, and F1 follows from them.
    assert carried["C"] == F1Metrics(0, 0, 0, 0.5, 0.25, pytest.approx(1 / 3))


def test_conversion_keys_and_empty_summary():
    empty = QualityEvaluator.calc_metrics_from_confusion_matrix({})
    out = QualityEvaluator.convert_F1MetricsContainer_to_dict(empty)
    assert list(out) == KEYS and out["per_class_confusion_matrix"] == {}
    assert out["macro_precision"] == out["micro_f1"] == 0.0 and out["overall_tp"] == 0
    summary = QualityEvaluator.calc_metrics_from_confusion_matrix({"z": rec(1, 0, 0), "a": rec(0, 1, 0)})
    out = QualityEvaluator.convert_F1MetricsContainer_to_dict(summary)
    assert list(out["per_class_confusion_matrix"]) == ["z", "a"]
    assert list(out["per_class_confusion_matrix"]["z"]) == ["true_positive", "false_positive", "false_negative",
                                                            "precision", "recall", "f1"]
    assert summary.per_class_confusion_matrix is out["per_class_confusion_matrix"]


@pytest.mark.parametrize("gold, pred, match, expected", [
    (["a", "a"], ["a"], None, (1.0, 0.5, 2 / 3)),
    ([], ["a"], None, (0.0, 0.0, 0.0)),
    (["a"], [], None, (0.0, 0.0, 0.0)),
    (["a"], ["b"], None, (0.0, 0.0, 0.0)),
    (["a", "b"], ["a", "b", "c", "d"], lambda g, p: ({"a"}, {"a", "b"}), (0.5, 0.5, 0.5)),
])
def test_calc_f1_score(gold, pred, match, expected):
    assert QualityEvaluator.calc_f1_score(gold, pred, match) == pytest.approx(expected)


@pytest.mark.parametrize("match, exc", [
    (lambda g, p: (1, 2, 3), ValueError), (lambda g, p: 5, ValueError), (lambda g, p: {}[1], KeyError),
])
def test_calc_f1_score_match_failures(coded_lines, match, exc):
    with pytest.raises(exc) as info:
        QualityEvaluator.calc_f1_score(["a"], ["a"], match)
    if exc is ValueError:
        assert str(info.value) == "Match function not returning expected tuple format"
        assert [c for c, _ in coded_lines()] == ["<COR19474599E>"]


def sklearn_reference(gold, pred):
    classes = list(dict.fromkeys(x for pair in zip(gold, pred) for x in pair))
    per = precision_recall_fscore_support(gold, pred, labels=classes, zero_division=0)
    macro = precision_recall_fscore_support(gold, pred, labels=classes, average="macro", zero_division=0)
    micro = precision_recall_fscore_support(gold, pred, labels=classes, average="micro", zero_division=0)
    return classes, per, macro, micro


@pytest.mark.parametrize("seed, n, k", [(0, 200, 5), (1, 50, 12), (2, 7, 3)])
def test_singlelabel_matches_scikit_learn(seed, n, k):
    rng = np.random.default_rng(seed)
    gold = [f"c{i}" for i in rng.integers(0, k, n)]
    pred = [g if rng.random() < 0.4 else f"c{i}" for g, i in zip(gold, rng.integers(0, k, n))]
    out = QualityEvaluator(gold, pred).run(EvalTypes.SINGLELABEL_MULTICLASS)
    classes, per, macro, micro = sklearn_reference(gold, pred)
    assert list(out) == KEYS and list(out["per_class_confusion_matrix"]) == classes
    got = np.array([[out["per_class_confusion_matrix"][c][f] for c in classes] for f in ("precision", "recall", "f1")])
    np.testing.assert_allclose(got, np.array(per[:3]), rtol=1e-12)
    np.testing.assert_allclose([out["macro_precision"], out["macro_recall"], out["macro_f1"]], macro[:3], rtol=1e-12)
    np.testing.assert_allclose([out["micro_precision"], out["micro_recall"], out["micro_f1"]], micro[:3], rtol=1e-12)
    mismatched = sum(g != p for g, p in zip(gold, pred))
    assert (out["overall_tp"], out["overall_fp"], out["overall_fn"]) == (n - mismatched, mismatched, mismatched)


@pytest.mark.parametrize("labels, classes, counts, macro, micro", [
    (None, ["a", "b"], {"a": (1, 1, 1), "b": (0, 1, 1)}, 0.25, 1 / 3),
    (["a"], ["a"], {"a": (1, 1, 1)}, 0.5, 0.5),
    ([], [], {}, 0.0, 0.0),
    (["a", "zzz"], ["a"], {"a": (1, 1, 1)}, 0.5, 0.5),
])
def test_singlelabel_filter(labels, classes, counts, macro, micro):
    out = QualityEvaluator(["a", "b", "a"], ["a", "a", "b"]).singlelabel_multiclass_evaluation(labels)
    per = out["per_class_confusion_matrix"]
    assert list(per) == classes
    assert {c: (per[c]["true_positive"], per[c]["false_positive"], per[c]["false_negative"]) for c in per} == counts
    assert out["macro_f1"] == pytest.approx(macro) and out["micro_f1"] == pytest.approx(micro)


def test_singlelabel_equal_labels_outside_the_filter_count_nothing():
    out = QualityEvaluator(["b", "a"], ["b", "c"]).singlelabel_multiclass_evaluation(["a"])
    assert out["per_class_confusion_matrix"]["a"]["false_negative"] == 1 and out["overall_tp"] == 0


def test_length_mismatch_is_refused_also_under_optimisation():
    evaluator = QualityEvaluator(["a", "b", "c"], ["a", "b"])
    for call in (lambda: evaluator.singlelabel_multiclass_evaluation(),
                 lambda: evaluator.multilabel_multiclass_evaluation(str, lambda e, l: e)):
        with pytest.raises(AssertionError, match="^Length of gold and predicted datasets does not match$"):
            call()


def second(item):
    return item[1]


def items_with_label(example, label):
    return [item for item in example if item[1] == label]


GOLD = [[("a", "X"), ("b", "Y")], [("c", "X")]]
PRED = [[("a", "X"), ("d", "Y")], [("c", "Y")]]


def test_multilabel_tuple_matching(caplog):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.TLKIT")
    out = QualityEvaluator(GOLD, PRED).run(EvalTypes.MULTILABEL_MULTICLASS, second, items_with_label)
    assert list(out) == KEYS + EXTRA
    per = out["per_class_confusion_matrix"]
    assert (per["X"]["true_positive"], per["X"]["false_positive"], per["X"]["false_negative"]) == (1, 0, 1)
    assert (per["Y"]["true_positive"], per["Y"]["false_positive"], per["Y"]["false_negative"]) == (0, 2, 1)
    assert per["X"]["f1"] == pytest.approx(2 / 3)
    assert (out["macro_precision"], out["macro_recall"], out["macro_f1"]) == pytest.approx((0.5, 0.25, 1 / 3))
    assert (out["overall_tp"], out["overall_fp"], out["overall_fn"]) == (1, 2, 2)
    assert (out["micro_precision"], out["micro_recall"], out["micro_f1"]) == pytest.approx((1 / 3,) * 3)
    assert out["detailed_metrics"] == [] and out["micro_f1_partial_match"] == 0.0
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "WARNING: Only Micro_avg metrics could be calculated based on the information available for this block type."]


def test_multilabel_label_matching_keeps_the_per_class_micro(caplog):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.TLKIT")
    out = QualityEvaluator(GOLD, PRED).multilabel_multiclass_evaluation(
        second, items_with_label, use_labels_for_matching=True)
    assert (out["overall_tp"], out["overall_fp"], out["overall_fn"]) == (1, 2, 2)  # summed per class
    assert out["micro_recall"] == pytest.approx(1 / 3) and out["micro_precision"] == pytest.approx(1 / 3)
    assert not [r for r in caplog.records if r.levelno == logging.WARNING]


def no_labels(item):
    raise NotImplementedError("Func not implemented")


def test_multilabel_without_labels_falls_back_to_tuples_and_partial_matches(caplog, coded_lines):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.TLKIT")
    evaluator = QualityEvaluator([["new york", "paris"]], [["york", "london"]])
    out = evaluator.multilabel_multiclass_evaluation(no_labels, no_labels, partial_match_metrics=True,
                                                     detailed_metrics=True)
    assert out["per_class_confusion_matrix"] == {} and out["macro_f1"] == 0.0
    assert (out["overall_tp"], out["overall_fp"], out["overall_fn"]) == (0, 2, 2)
    assert (out["micro_precision_partial_match"], out["micro_recall_partial_match"],
            out["micro_f1_partial_match"]) == pytest.approx((0.5, 0.5, 0.5))
    assert out["detailed_metrics"] == [pytest.approx({
        "exact_match_precision": 0.0, "exact_match_recall": 0.0, "exact_match_f1": 0.0,
        "partial_match_precision": 0.5, "partial_match_recall": 0.5, "partial_match_f1": 0.5})]
    levels = [r.levelno for r in caplog.records if r.levelno >= logging.INFO]
    assert levels == [logging.INFO, logging.WARNING]
    with pytest.raises(NotImplementedError, match=r"^find_label_func must be implemented to use \[labels\]$"):
        evaluator.multilabel_multiclass_evaluation(no_labels, no_labels, labels=["X"])
    assert [c for c, _ in coded_lines()] == ["<COR19114599E>"]


def test_multilabel_label_filter_and_empty_data():
    out = QualityEvaluator(GOLD, PRED).multilabel_multiclass_evaluation(second, items_with_label, ["X"])
    assert list(out["per_class_confusion_matrix"]) == ["X"]
    assert (out["overall_tp"], out["overall_fp"], out["overall_fn"]) == (1, 0, 1)
    empty = QualityEvaluator([], []).multilabel_multiclass_evaluation(second, items_with_label,
                                                                      detailed_metrics=True, partial_match_metrics=True)
    assert empty["per_class_confusion_matrix"] == {} and empty["detailed_metrics"] == []
    assert all(empty[k] == 0 for k in KEYS[4:] + EXTRA[1:])


@pytest.mark.parametrize("gold, pred, gold_matched, pred_matched", [
    (["New York City"], ["york city"], {"New York City"}, {"york city"}),
    (["cat"], ["concatenate"], set(), set()),
    (["hello!"], ["hello! world"], set(), set()),
    (["!"], ["!"], set(), set()),
    ([], [], set(), set()),
    (["paris", "Paris"], ["PARIS"], {"paris", "Paris"}, {"PARIS"}),
    (["new york"], ["york city"], set(), set()),
    (["a.b"], ["axb"], set(), set()),  # the phrase is matched literally
])
def test_find_partial_matches(gold, pred, gold_matched, pred_matched):
    assert QualityEvaluator.find_partial_matches(gold, pred) == (gold_matched, pred_matched)


def test_hierarchical_runs_every_level_with_label_matching():
    seen = []

    def label_builder(level):
        seen.append(level)
        return lambda item: item[1] if level is None else item[1][:level]

    def data_builder(level):  # the level's labels of the example's items
        cut = (lambda i: i[1]) if level is None else (lambda i: i[1][:level])
        return lambda example, label: [cut(i) for i in example if cut(i) == label]

    gold = [[("a", "XY"), ("b", "XZ")]]
    pred = [[("a", "XY"), ("b", "XY")]]
    out = QualityEvaluator(gold, pred).run(EvalTypes.MULTILABEL_MULTICLASS_HIERARCHICAL, label_builder,
                                           data_builder, detailed_metrics=True, labels=["nothing"])
    assert list(out) == ["level_all", "level_1", "level_2", "level_3"] and seen == [None, 1, 2, 3]
    assert out["level_1"]["micro_f1"] == 1.0 and out["level_all"]["micro_f1"] == pytest.approx(2 / 3)
    assert out["level_all"]["detailed_metrics"] == []
    for levels, keys in ((0, ["level_all"]), (-2, ["level_all"]), (12, None)):
        result = QualityEvaluator(gold, pred).multilabel_multiclass_hierarchical_evaluation(
            label_builder, data_builder, levels)
        assert list(result) == keys if keys else list(result)[-1] == "level_12"


def test_hierarchical_builder_failure_leaves_no_result():
    def builder(level):
        if level == 2:
            raise LookupError(level)
        return second

    with pytest.raises(LookupError):
        QualityEvaluator(GOLD, PRED).multilabel_multiclass_hierarchical_evaluation(builder, lambda level: items_with_label)


@pytest.mark.parametrize("value, shown", [(1, "1"), ("SINGLELABEL_MULTICLASS", "SINGLELABEL_MULTICLASS"), (None, "None")])
def test_run_refuses_unknown_types(coded_lines, value, shown):
    with pytest.raises(ValueError) as info:
        QualityEvaluator(["a"], ["a"]).run(value)
    assert str(info.value) == f"Unknown evaluation_type: {shown}"
    assert [c for c, _ in coded_lines()] == ["<COR81451123E>"]


def test_run_passes_each_evaluation_only_its_arguments(monkeypatch):
    calls = []
    for name in ("singlelabel_multiclass_evaluation", "multilabel_multiclass_evaluation",
                 "multilabel_multiclass_hierarchical_evaluation"):
        monkeypatch.setattr(QualityEvaluator, name,
                            lambda self, *a, _n=name, **k: calls.append((_n, a, k)) or {})
    ev = QualityEvaluator([], [])
    ev.run(EvalTypes.SINGLELABEL_MULTICLASS, "f", "g", True, ["L"], True, 9)
    ev.run(EvalTypes.MULTILABEL_MULTICLASS, "f", "g", True, ["L"], True, 9)
    ev.run(EvalTypes.MULTILABEL_MULTICLASS_HIERARCHICAL, "f", "g")
    assert calls == [("singlelabel_multiclass_evaluation", (["L"],), {}),
                     ("multilabel_multiclass_evaluation", ("f", "g", ["L"], True, True), {}),
                     ("multilabel_multiclass_hierarchical_evaluation", ("f", "g", 3), {})]


def test_multilabel_micro_scores_match_scikit_learn_on_binarised_items():
    from sklearn.preprocessing import MultiLabelBinarizer

    rng = np.random.default_rng(3)
    items = [(f"t{i}", f"L{i % 4}") for i in range(12)]

    def example():
        return [items[int(i)] for i in rng.choice(12, size=int(rng.integers(0, 5)), replace=False)]

    gold = [example() for _ in range(40)]
    pred = [example() for _ in range(40)]
    out = QualityEvaluator(gold, pred).multilabel_multiclass_evaluation(second, items_with_label)
    binarizer = MultiLabelBinarizer(classes=items).fit([items])
    y_true, y_pred = binarizer.transform(gold), binarizer.transform(pred)
    micro = precision_recall_fscore_support(y_true, y_pred, average="micro", zero_division=0)
    np.testing.assert_allclose([out["micro_precision"], out["micro_recall"], out["micro_f1"]], micro[:3], rtol=1e-12)
    # Per class: the binarised columns of the items that carry the label.
    for label, record in out["per_class_confusion_matrix"].items():
        columns = [k for k, item in enumerate(items) if item[1] == label]
        tp = int((y_true[:, columns] & y_pred[:, columns]).sum())
        assert record["true_positive"] == tp
        assert record["false_positive"] == int(y_pred[:, columns].sum()) - tp
        assert record["false_negative"] == int(y_true[:, columns].sum()) - tp

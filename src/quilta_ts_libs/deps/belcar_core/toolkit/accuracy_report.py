"""Quality evaluation: precision, recall and F1 of predicted labels against gold labels, per
class, macro-averaged and micro-averaged, for single-label, multi-label and hierarchical
multi-label predictions.

    evaluator = QualityEvaluator(gold, pred)
    report = evaluator.run(EvalTypes.SINGLELABEL_MULTICLASS)
    report["macro_f1"], report["micro_f1"], report["per_class_confusion_matrix"]["cat"]
"""

import dataclasses
import enum
import math
import re
from typing import Any, Optional

import numpy as np

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("TLKIT")
error = fault_reporter.get(log)

_LENGTH_MISMATCH = "Length of gold and predicted datasets does not match"


class EvalTypes(enum.Enum):
    """Enum that contains set of all possible evaluation types."""

    SINGLELABEL_MULTICLASS = 1
    MULTILABEL_MULTICLASS = 2
    MULTILABEL_MULTICLASS_HIERARCHICAL = 3


@dataclasses.dataclass
class F1Metrics:
    true_positive: Optional[int] = None
    false_positive: Optional[int] = None
    false_negative: Optional[int] = None
    precision: Optional[float] = None
    recall: Optional[float] = None
    f1: Optional[float] = None


F1Metrics.__doc__ = None


@dataclasses.dataclass
class F1MetricsContainer:
    per_class_confusion_matrix: Any
    macro_metrics: F1Metrics
    micro_metrics: F1Metrics


F1MetricsContainer.__doc__ = None

_F1_FIELDS = tuple(field.name for field in dataclasses.fields(F1Metrics))


def _is_zero(value):
    return math.isclose(value, 0, rel_tol=1e-9, abs_tol=0.0)


def _new_record():
    return F1Metrics(true_positive=0, false_positive=0, false_negative=0,
                     precision=0.0, recall=0.0, f1=0.0)


def _check_lengths(gold, pred):
    # Kept as an explicit check so that it also holds under `python -O`.
    if len(gold) != len(pred):
        raise AssertionError(_LENGTH_MISMATCH)


def _factorize(values):
    """Codes of `values` by first appearance (dictionary equality) and the distinct values."""
    index = {}
    codes = np.fromiter((index.setdefault(v, len(index)) for v in values), dtype=np.intp,
                        count=len(values))
    return codes, list(index)


class QualityEvaluator:
    """Class that holds all evaluation logic for now. May eventually be broken up into subclasses."""

    def __init__(self, gold, pred):
        self.gold = gold
        self.pred = pred

    def run(self, evaluation_type, find_label_func=None, find_label_data_func=None,
            detailed_metrics=False, labels=None, partial_match_metrics=False, max_hierarchy_levels=3):
        """Main entry point for evaluation."""
        if evaluation_type == EvalTypes.MULTILABEL_MULTICLASS:
            return self.multilabel_multiclass_evaluation(
                find_label_func, find_label_data_func, labels, detailed_metrics, partial_match_metrics)
        if evaluation_type == EvalTypes.SINGLELABEL_MULTICLASS:
            return self.singlelabel_multiclass_evaluation(labels)
        if evaluation_type == EvalTypes.MULTILABEL_MULTICLASS_HIERARCHICAL:
            return self.multilabel_multiclass_hierarchical_evaluation(
                find_label_func, find_label_data_func, max_hierarchy_levels)
        error("<COR81451123E>", ValueError("Unknown evaluation_type: {0}".format(evaluation_type)))

    def singlelabel_multiclass_evaluation(self, labels=None):
        """Per-class, macro and micro scores of one predicted label per example."""
        gold, pred = self.gold, self.pred
        _check_lengths(gold, pred)
        n = min(len(gold), len(pred))
        # Labels interleaved gold, pred, gold, pred, ...: first appearance gives the class order.
        interleaved = [None] * (2 * n)
        interleaved[0::2] = list(gold)[:n]
        interleaved[1::2] = list(pred)[:n]
        codes, classes = _factorize(interleaved)
        gold_codes, pred_codes = codes[0::2], codes[1::2]
        passes = np.array([labels is None or label in labels for label in classes], dtype=bool)
        k = len(classes)
        equal = gold_codes == pred_codes
        gold_pass, pred_pass = passes[gold_codes], passes[pred_codes]
        tp = np.bincount(gold_codes[equal & gold_pass], minlength=k)
        fp = np.bincount(pred_codes[~equal & pred_pass], minlength=k)
        fn = np.bincount(gold_codes[~equal & gold_pass], minlength=k)
        per_class_confusion_matrix = {}
        for code in np.flatnonzero(passes):
            record = _new_record()
            record.true_positive, record.false_positive, record.false_negative = (
                int(tp[code]), int(fp[code]), int(fn[code]))
            per_class_confusion_matrix[classes[code]] = record
        calc_metrics = QualityEvaluator.calc_metrics_from_confusion_matrix(per_class_confusion_matrix)
        return QualityEvaluator.convert_F1MetricsContainer_to_dict(calc_metrics)

    def multilabel_multiclass_evaluation(self, find_label_func, find_label_data_func, labels=None,
                                         detailed_metrics=False, partial_match_metrics=False,
                                         use_labels_for_matching=False):
        """Per-class scores through the label callbacks, micro scores by whole-item (or label)
        matching, and optional per-example and partial-match scores."""
        gold, pred = self.gold, self.pred
        _check_lengths(gold, pred)
        detailed_output = []
        per_class_confusion_matrix = {}
        all_labels = set()
        num_preds_partial_matched = num_gold_partial_matched = total_pred = total_gold = 0
        overall_tp = overall_fp = overall_fn = 0
        micro_precision = micro_recall = micro_f1 = 0.0
        micro_metrics_partial = F1Metrics(precision=0.0, recall=0.0, f1=0.0)

        if labels:
            try:
                gold = [[item for item in example if find_label_func(item) in labels] for example in gold]
                pred = [[item for item in example if find_label_func(item) in labels] for example in pred]
            except NotImplementedError:
                error("<COR19114599E>", NotImplementedError("find_label_func must be implemented to use [labels]"))

        for gold_ex, pred_ex in zip(gold, pred):
            if detailed_metrics:
                precision, recall, f1 = QualityEvaluator.calc_f1_score(gold_ex, pred_ex)
                partial_precision, partial_recall, partial_f1 = QualityEvaluator.calc_f1_score(
                    gold_ex, pred_ex, QualityEvaluator.find_partial_matches)
                detailed_output.append({
                    "exact_match_precision": precision,
                    "exact_match_recall": recall,
                    "exact_match_f1": f1,
                    "partial_match_precision": partial_precision,
                    "partial_match_recall": partial_recall,
                    "partial_match_f1": partial_f1,
                })
            try:
                gold_labels = {find_label_func(item) for item in gold_ex}
                pred_labels = {find_label_func(item) for item in pred_ex}
                all_labels = gold_labels | pred_labels
            except NotImplementedError:
                log.info("INFO: find_label_func not implemented for this block type - falling back to tuple match!!")
                use_labels_for_matching = False

            for label in all_labels:
                record = per_class_confusion_matrix.get(label)
                if record is None:
                    record = per_class_confusion_matrix[label] = _new_record()
                pred_label_data = set(find_label_data_func(pred_ex, label))
                gold_label_data = set(find_label_data_func(gold_ex, label))
                record.true_positive += len(gold_label_data & pred_label_data)
                record.false_positive += len(pred_label_data - gold_label_data)
                record.false_negative += len(gold_label_data - pred_label_data)

            if use_labels_for_matching:
                gold_ex_set, pred_ex_set = gold_labels, pred_labels
            else:
                gold_ex_set, pred_ex_set = set(gold_ex), set(pred_ex)
                overall_tp += len(gold_ex_set & pred_ex_set)
                overall_fp += len(pred_ex_set - gold_ex_set)
                overall_fn += len(gold_ex_set - pred_ex_set)
                if not _is_zero(overall_tp + overall_fp):
                    micro_precision = overall_tp / (overall_tp + overall_fp)
                if not _is_zero(overall_tp + overall_fn):
                    micro_recall = overall_tp / (overall_tp + overall_fn)
                if not _is_zero(micro_precision + micro_recall):
                    micro_f1 = 2.0 * micro_precision * micro_recall / (micro_precision + micro_recall)

            if partial_match_metrics:
                gold_matched, preds_matched = QualityEvaluator.find_partial_matches(gold_ex_set, pred_ex_set)
                num_preds_partial_matched += len(preds_matched)
                num_gold_partial_matched += len(gold_matched)
                total_pred += len(pred_ex_set)
                total_gold += len(gold_ex_set)

        calc_metrics = QualityEvaluator.calc_metrics_from_confusion_matrix(per_class_confusion_matrix)
        if not use_labels_for_matching:
            log.warning("WARNING: Only Micro_avg metrics could be calculated based on the information "
                        "available for this block type.")
            micro = calc_metrics.micro_metrics
            micro.precision, micro.recall, micro.f1 = micro_precision, micro_recall, micro_f1
            micro.true_positive, micro.false_positive, micro.false_negative = overall_tp, overall_fp, overall_fn
        metrics_out = QualityEvaluator.convert_F1MetricsContainer_to_dict(calc_metrics)

        if partial_match_metrics:
            if total_pred > 0:
                micro_metrics_partial.precision = num_preds_partial_matched / total_pred
            if total_gold > 0:
                micro_metrics_partial.recall = num_gold_partial_matched / total_gold
            p, r = micro_metrics_partial.precision, micro_metrics_partial.recall
            if not _is_zero(p + r):
                micro_metrics_partial.f1 = 2.0 * p * r / (p + r)

        metrics_out["detailed_metrics"] = detailed_output
        metrics_out["micro_precision_partial_match"] = micro_metrics_partial.precision
        metrics_out["micro_recall_partial_match"] = micro_metrics_partial.recall
        metrics_out["micro_f1_partial_match"] = micro_metrics_partial.f1
        return metrics_out

    def multilabel_multiclass_hierarchical_evaluation(self, find_label_func_builder,
                                                      find_label_data_func_builder, max_hierarchy_levels=3):
        """The multi-label evaluation, matching by labels, for the complete labels ("level_all")
        and for each of the first `max_hierarchy_levels` levels ("level_1", ...)."""
        metrics = {}
        levels = [None] + list(range(1, max_hierarchy_levels + 1))
        for level in levels:
            find_label_func = find_label_func_builder(level)
            find_label_data_func = find_label_data_func_builder(level)
            dict_key = "level_all" if level is None else "level_{}".format(level)
            metrics[dict_key] = self.multilabel_multiclass_evaluation(
                find_label_func, find_label_data_func, use_labels_for_matching=True)
        return metrics

    @staticmethod
    def calc_f1_score(gold, pred, match_fun=None):
        """(precision, recall, F1) of one collection of predictions against its gold items,
        by exact matching or by `match_fun(gold, pred) -> (matched gold, matched predictions)`."""
        if match_fun:
            try:
                matched_gold, matched_preds = match_fun(gold, pred)
            except (ValueError, TypeError):
                error("<COR19474599E>", ValueError("Match function not returning expected tuple format"))
        else:
            matched_gold = matched_preds = set(gold) & set(pred)
        num_correct_preds = len(matched_preds)
        num_pred = len(pred)
        num_gold = len(gold)
        num_correct_gold = len(matched_gold)
        precision = num_correct_preds / num_pred if num_pred > 0 else 0.0
        recall = num_correct_gold / num_gold if num_gold > 0 else 0.0
        f1 = 2 * precision * recall / (precision + recall) if precision != 0 and recall != 0 else 0.0
        return precision, recall, f1

    @staticmethod
    def find_partial_matches(groundtruth, prediction):
        """The gold and predicted phrases that occur, as whole words and ignoring case, inside a
        phrase of the other side."""
        gold_matched = set()
        pred_matched = set()
        prediction = list(prediction)
        for ground_truth_phrase in groundtruth:
            for predicted_phrase in prediction:
                pd_compiler = re.compile(r"\b%s\b" % re.escape(predicted_phrase), re.IGNORECASE)
                if pd_compiler.search(ground_truth_phrase):
                    pred_matched.add(predicted_phrase)
                    gold_matched.add(ground_truth_phrase)
                    continue
                gt_compiler = re.compile(r"\b%s\b" % re.escape(ground_truth_phrase), re.IGNORECASE)
                if gt_compiler.search(predicted_phrase):
                    pred_matched.add(predicted_phrase)
                    gold_matched.add(ground_truth_phrase)
        return gold_matched, pred_matched

    @staticmethod
    def calc_metrics_from_confusion_matrix(per_class_confusion_matrix):
        """Per-class rates (written into the records), macro means over the classes and micro
        rates from the summed counts."""
        macro_metrics = F1Metrics(precision=0.0, recall=0.0, f1=0.0)
        micro_metrics = F1Metrics(true_positive=0, false_positive=0, false_negative=0,
                                  precision=0.0, recall=0.0, f1=0.0)
        num_classes = len(per_class_confusion_matrix)
        for record in per_class_confusion_matrix.values():
            tp, fp, fn = record.true_positive, record.false_positive, record.false_negative
            if not _is_zero(tp + fp):
                record.precision = tp / (tp + fp)
            if not _is_zero(tp + fn):
                record.recall = tp / (tp + fn)
            prec, recall = record.precision, record.recall
            if not _is_zero(prec + recall):
                record.f1 = 2.0 * prec * recall / (prec + recall)
            micro_metrics.true_positive += tp
            micro_metrics.false_positive += fp
            micro_metrics.false_negative += fn
            macro_metrics.precision += record.precision
            macro_metrics.recall += record.recall
            macro_metrics.f1 += record.f1
        if num_classes > 0:
            macro_metrics.precision /= num_classes
            macro_metrics.recall /= num_classes
            macro_metrics.f1 /= num_classes
        tp, fp, fn = micro_metrics.true_positive, micro_metrics.false_positive, micro_metrics.false_negative
        if not _is_zero(tp + fp):
            micro_metrics.precision = tp / (tp + fp)
        if not _is_zero(tp + fn):
            micro_metrics.recall = tp / (tp + fn)
        p, r = micro_metrics.precision, micro_metrics.recall
        if not _is_zero(p + r):
            micro_metrics.f1 = 2.0 * p * r / (p + r)
        return F1MetricsContainer(per_class_confusion_matrix, macro_metrics, micro_metrics)

    @staticmethod
    def convert_F1MetricsContainer_to_dict(metrics_summary):
        """The result dictionary of an evaluation; the per-class records of `metrics_summary`
        are replaced by their field dictionaries in place."""
        per_class = metrics_summary.per_class_confusion_matrix
        for label, record in per_class.items():
            per_class[label] = {name: getattr(record, name) for name in _F1_FIELDS}
        out = {"per_class_confusion_matrix": per_class}
        macro = metrics_summary.macro_metrics
        for name in _F1_FIELDS:
            out["macro_" + name] = getattr(macro, name)
        micro = metrics_summary.micro_metrics
        out["micro_precision"] = micro.precision
        out["micro_recall"] = micro.recall
        out["micro_f1"] = micro.f1
        out["overall_tp"] = micro.true_positive
        out["overall_fp"] = micro.false_positive
        out["overall_fn"] = micro.false_negative
        return out

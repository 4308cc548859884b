"""Bases of the transformers: the estimator protocol and the target-transformer marker
(defined beside the pipelines' window transformers, which build on them too)."""

from quilta_ts_libs.deps.vorn.preprocessing.bases import DataTransformer, TargetTransformer

__all__ = ["DataTransformer", "TargetTransformer"]

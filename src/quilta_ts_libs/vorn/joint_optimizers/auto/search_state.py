"""State and contract of the automatic pipeline searches (``VORNAuto``, ``VORNAutoPipeline``),
defined in ``quilta_ts_libs.deps.vorn.auto.search_state`` beside the classification engines that
build on them."""

from quilta_ts_libs.deps.vorn.auto.search_state import VORNAuto, VORNAutoPipeline

__all__ = ["VORNAuto", "VORNAutoPipeline"]

"""State and contract of the automatic pipeline searches (``VORNAutoPipeline``)."""

from quilta_ts_libs.vorn.joint_optimizers.auto.search_state import VORNAuto, VORNAutoPipeline

__all__ = ["VORNAuto", "VORNAutoPipeline"]

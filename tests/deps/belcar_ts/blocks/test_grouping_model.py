import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_ts.base import PredictorBase
from quilta_ts_libs.deps.belcar_ts.blocks.clustering.grouping_model import GroupingModel

NAMES = ["cluster_centers_", "labels_", "n_iter_", "intra_cluster_distances", "inter_cluster_distances",
         "silhouette_coefficients"]


def test_six_abstract_properties():
    assert issubclass(GroupingModel, PredictorBase)
    assert GroupingModel.__abstractmethods__ == frozenset(NAMES)
    assert [name for name in vars(GroupingModel) if name in NAMES] == NAMES
    assert GroupingModel.__dict__["labels_"].fget.__annotations__["return"] is np.ndarray
    with pytest.raises(TypeError):
        GroupingModel()

    class Delegating(GroupingModel):
        pass

    for name in NAMES:  # a subclass reading the base declaration gets None, as an attribute
        setattr(Delegating, name, property(lambda self, n=name: getattr(super(Delegating, self), n)))
    Delegating.__abstractmethods__ = frozenset()
    model = Delegating()
    assert [getattr(model, name) for name in NAMES] == [None] * 6

"""The save roads of the library with one small content each, for the tests of saves that land:
a block saved as a module directory, a pipeline file of `Score.save`, a search archive of
`save_pipeline`. `save(road, path, tag)` writes a content named by `tag` and returns what the
caller sees (True/None); `load(road, path)` reads it back as (tag, whole), where `whole` tells
that every part of that one save came back. Imported by the tests and by their child processes.
"""

import os

from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits as et
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils.pipeline_vault import load_pipeline, save_pipeline
from quilta_ts_libs.utils.score import Score

ROADS = ("block", "score", "pipeline")

# Large enough that a save takes a few writes, small enough to keep the tests fast.
PAYLOAD = bytes(range(256)) * 256


class Regressor(et.SKLearnEstimatorMixin, et.SKLearnPredictorMixin):
    _WRAPPED_CLASS = LinearRegression
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


def _content(tag):
    return [tag, PAYLOAD + os.fsencode(tag)]


def _whole(content):
    return isinstance(content, list) and len(content) == 2 and content[1] == PAYLOAD + os.fsencode(content[0])


def save(road, path, tag):
    if road == "block":
        return Regressor(model=_content(tag)).save(str(path))
    if road == "score":
        return Score.save({"content": _content(tag)}, path)
    if road == "pipeline":
        search = ModelSearch()
        search.best_estimator, search.best_estimators = None, None
        search.content = _content(tag)
        return save_pipeline(search, path)
    raise ValueError("unknown road {!r}".format(road))


def load(road, path):
    if road == "block":
        content = Regressor.load(str(path))._wrapped_model
    elif road == "score":
        content = Score.load(path)["content"]
    elif road == "pipeline":
        content = load_pipeline(path).content
    else:
        raise ValueError("unknown road {!r}".format(road))
    return content[0], _whole(content)


def target_name(road):
    return {"block": "block", "score": "model.gz", "pipeline": "search.zip"}[road]

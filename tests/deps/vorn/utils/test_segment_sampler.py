"""One row per episode from a long table."""

import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.utils.segment_sampler import generate_episode_data


@pytest.fixture
def long_table():
    return pd.DataFrame({"ep": ["B", "A", "B", "A"], "t": [1, 1, 2, 2], "v": [1.0, 2, 3, 4],
                         "other": 0}, index=[10, 11, 12, 13])


def test_interleaved_episodes_keep_their_rows_and_labels(long_table):
    out = generate_episode_data(long_table, "ep", ["v"], "t")
    assert list(out.columns) == ["ep", "episode_data"] and list(out["ep"]) == ["A", "B"]
    a = out["episode_data"][0]
    assert list(a.columns) == ["t", "v"] and list(a.index) == [11, 13] and list(a["v"]) == [2.0, 4.0]
    as_dict = generate_episode_data(long_table, "ep", ["v"], episode_data_type=True)
    assert as_dict["episode_data"][1] == {"v": {10: 1.0, 12: 3.0}}
    assert generate_episode_data(long_table, "ep", episode_data_type=1)["episode_data"][0] == {}
    only_time = generate_episode_data(long_table, "ep", time_column="t")["episode_data"][0]
    assert list(only_time.columns) == ["t"]


def test_single_episode_and_refused_type(long_table):
    one = generate_episode_data(long_table[long_table.ep == "A"], "ep", ["v"])
    assert list(one.index) == [0] and list(one["episode_data"][0]["v"]) == [2.0, 4.0]
    with pytest.raises(Exception, match="`episode_data_type` value is invalid. Provide value of either 0 or 1."):
        generate_episode_data(long_table, "ep", ["v"], episode_data_type=2)

"""One row per episode from a long table whose rows carry the id of their episode."""

import pandas as pd


def generate_episode_data(input_df, episode_id=None, sensor_columns=None, time_column=None,
                          episode_data_type=0):
    """Table of the episodes of `input_df`, sorted by id: the id column (named `episode_id`) and
    "episode_data", each episode's rows of the time column (first, when given) and the sensor
    columns, in their order and with their row labels; a DataFrame when `episode_data_type` is
    0, its `to_dict()` when 1."""
    tmp_episode_data = []
    names = []
    if sensor_columns is None:
        sensor_columns = []
    if time_column is not None:
        sensor_columns = [time_column] + sensor_columns
    for name, group_d in input_df.groupby(episode_id):
        names.append(name)
        item = group_d[sensor_columns]
        if episode_data_type == 1:
            item = item.to_dict()
        elif episode_data_type == 0:
            pass
        else:
            raise Exception(
                "`episode_data_type` value is invalid. Provide value of either 0 or 1.")
        tmp_episode_data.append(item)
    data = pd.DataFrame(names)
    data.columns = [episode_id]
    data["episode_data"] = tmp_episode_data
    return data.sort_values([episode_id]).reset_index(drop=True)

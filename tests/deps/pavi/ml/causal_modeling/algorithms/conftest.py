"""Writers of the causal benchmark files: nothing is shipped, so the tests make their own.

The named event benchmarks are bz2 pickles (protocols 2 and 5); the network-event table hits
every edge of the Velmora filters; the Sock Shop directory holds the eleven services of the
known graph plus "rabbitmq", JSON Lines logs with 20-number embeddings, a test log and an
error table.
"""

import bz2
import datetime
import json
import pickle

import numpy as np
import pandas as pd
import pytest

# 2015-01-01 and 2015-07-01, 00:00 UTC, in epoch milliseconds.
VELMORA_START_MS = 1420070400000
VELMORA_END_MS = 1435708800000


def write_pickle_bz2(path, obj, protocol=5):
    with bz2.open(path, "wb") as stream:
        pickle.dump(obj, stream, protocol=protocol)


def velmora_table():
    """(table, expected): the raw events, shuffled, and the (ms, EVENTID) pairs that survive."""
    rows = []

    def add(ms, eid, entity="Router", cause=1, node="n0"):
        rows.append({"FIRSTOCCURRENCE": ms, "ENTITYTYPE": entity, "DRAVCAUSETYPE": cause, "EVENTID": eid, "NODE": node})

    day = 86_400_000
    # 101: eleven events from the first to the last instant of the window -> kept.
    kept_101 = [VELMORA_START_MS, VELMORA_END_MS] + [VELMORA_START_MS + j * day + 123 for j in range(1, 10)]
    for ms in kept_101:
        add(ms, 101)
    # 102: ten events inside -> deleted; more 102s that the first filter drops do not count.
    for j in range(10):
        add(VELMORA_START_MS + j * day + 7, 102)
    add(VELMORA_START_MS - 1, 102)
    add(VELMORA_END_MS + 1, 102)
    add(VELMORA_START_MS + 5, 102, entity="Switch")
    add(VELMORA_START_MS + 6, 102, entity="router")
    add(VELMORA_START_MS + 8, 102, cause=0)
    add(VELMORA_START_MS + 9, 102, entity=None)
    # 103: ten events plus an exact duplicate -> ten after de-duplication -> deleted.
    for j in range(10):
        add(VELMORA_START_MS + j * day + 11, 103)
    add(VELMORA_START_MS + 11, 103)
    # 104: ten events plus one differing only in an unread column -> eleven -> kept.
    kept_104 = [VELMORA_START_MS + j * day + 13 for j in range(10)] + [VELMORA_START_MS + 13]
    for j, ms in enumerate(kept_104):
        add(ms, 104, node="n1" if j == 10 else "n0")
    # A missing cause type is "not 0"; a missing EVENTID is never counted nor deleted.
    add(VELMORA_START_MS + 3 * day + 17, 101, cause=np.nan)
    add(VELMORA_START_MS + 4 * day + 19, np.nan)
    add(np.nan, 101)
    table = pd.DataFrame(rows).sample(frac=1.0, random_state=3).reset_index(drop=True)
    expected = sorted(
        [(ms, 101.0) for ms in kept_101]
        + [(VELMORA_START_MS + 3 * day + 17, 101.0)]
        + [(ms, 104.0) for ms in kept_104]
        + [(VELMORA_START_MS + 4 * day + 19, np.nan)],
        key=lambda pair: pair[0],
    )
    return table, expected


SPARSE5_RECORDS = [
    {"et": [2, 0, 2, 1], "ts": np.array([0.5, 1.0, 1.5, 2.5]), "extra": "ignored"},
    {"et": np.array(["b", "a", "b"]), "ts": [3.0, 4.0, 5.0]},
    {"et": [], "ts": []},
]
DENSE10_RECORD = {"temporalEvents": {"etype": np.array([3, 3, 1]), "ts": np.array([0.1, 0.2, 0.3])}}
CLOUD_RECORD = {"eventtypes": ["disk", "cpu", "disk"], "timestamp": [10.0, 11.0, 12.5]}
VELMORA_4K_RECORD = {"event_types": np.array([7, 5, 7, 7]), "timestamps": np.array([1.0, 2.0, 3.0, 4.0])}


@pytest.fixture(params=[2, 5], ids=["protocol2", "protocol5"])
def benchmark_root(request, tmp_path):
    """A directory with the five named benchmark files, written with one pickle protocol."""
    protocol = request.param
    write_pickle_bz2(tmp_path / "Sparse5.pickle.bz2", SPARSE5_RECORDS, protocol)
    write_pickle_bz2(tmp_path / "Dense10.pickle.bz2", DENSE10_RECORD, protocol)
    write_pickle_bz2(tmp_path / "cloud.pickle.bz2", CLOUD_RECORD, protocol)
    write_pickle_bz2(tmp_path / "Velmora_4K_subset.pickle.bz2", VELMORA_4K_RECORD, protocol)
    write_pickle_bz2(tmp_path / "data_Velmora.pickle.bz2", velmora_table()[0], protocol)
    return tmp_path


# --- Sock Shop -------------------------------------------------------------------------------

GRAPH_SERVICES = [
    "front-end", "orders", "orders-db", "payment", "user", "user-db",
    "catalogue", "carts", "carts-db", "shipping", "queue-master",
]
SOCKSHOP_SERVICES = GRAPH_SERVICES + ["rabbitmq"]
# The training window: (10:00, 10:05] on 2021-06-01 UTC.
WINDOW = ((2021, 6, 1, 10, 0), (2021, 6, 1, 10, 5))
WINDOW_START_MS = int(datetime.datetime(2021, 6, 1, 10, 0, tzinfo=datetime.timezone.utc).timestamp() * 1000)
MINUTE_MS = 60_000


def embedding(service_index, step, n=20):
    return [round(service_index * 10 + step + k / 100, 2) for k in range(n)]


def training_records(service_index, service):
    """Records at the start bound (out), at minutes 1..5 (in; minute 5 is the end bound) and
    minute 6 (out); even services also log at minute 2.5, and "orders" logs minute 3 twice."""
    steps = [0, 1, 2, 3, 4, 5, 6] + ([2.5] if service_index % 2 == 0 else [])
    records = [
        {"timestamp": WINDOW_START_MS + int(step * MINUTE_MS), "app": service, "embeddings": embedding(service_index, step), "level": "info"}
        for step in steps
    ]
    if service == "orders":
        records.append({"timestamp": WINDOW_START_MS + 3 * MINUTE_MS, "app": service, "embeddings": embedding(99, 3)})
    return records


def write_json_lines(path, records):
    path.write_text("".join(json.dumps(r) + "\n" for r in records))


TEST_RECORDS = [
    {"timestamp": 300, "instance_id": "orders", "embeddings": embedding(1, 5), "extra": 1},
    {"timestamp": 100, "instance_id": "front-end", "embeddings": embedding(0, 0)},
    {"timestamp": 100, "instance_id": "rabbitmq", "embeddings": embedding(11, 0)},
    {"timestamp": 100, "instance_id": "carts", "embeddings": embedding(7, 0)},
    {"timestamp": 300, "instance_id": "orders", "embeddings": embedding(1, 0, 25)},
    {"instance_id": "user", "embeddings": embedding(4, 0)},
    {"timestamp": 100, "instance_id": "user", "embeddings": embedding(4, 1)},
]
ERROR_CSV = "_ts,_app,message\n300,orders,boom\n,carts,no time\n100,user,bad\n"


def write_sockshop(tmp_path):
    """Writes a Sock Shop dataset directory (training logs, test log, error table)."""
    train = tmp_path / "training_cv"
    train.mkdir()
    for index, service in enumerate(SOCKSHOP_SERVICES):
        (train / service).mkdir()
        write_json_lines(train / service / "logs.json", training_records(index, service))
    (train / ".DS_Store").write_bytes(b"\0")
    (train / "x.DS_Store~").mkdir()
    (tmp_path / "test").mkdir()
    write_json_lines(tmp_path / "test" / "sockshop-combined-windowed-logs.json", TEST_RECORDS)
    (tmp_path / "test" / "sock_shop_abnormal_error_logs.csv").write_text(ERROR_CSV)
    return tmp_path


@pytest.fixture
def sockshop_root(tmp_path):
    return write_sockshop(tmp_path)

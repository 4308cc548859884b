"""Model, workflow and resource catalogs: name grammar, aliases of the newest version, the
library-version cut, filters, and listings from a real artifact server on 127.0.0.1."""

import datetime
import itertools
import logging
import random

import pytest

from quilta_ts_libs.deps.belcar_core import config
from quilta_ts_libs.deps.belcar_core.config.catalog import base
from quilta_ts_libs.deps.belcar_core.config.catalog.base import BaseCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.model import ModelCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.resource import ResourceCatalog
from quilta_ts_libs.deps.belcar_core.config.catalog.workflow import WorkflowCatalog
from quilta_ts_libs.deps.belcar_core.toolkit import isvalidversion

T = "2024-05-06-07-08-09"
TS = datetime.datetime(2024, 5, 6, 7, 8, 9)
U = "https://art.example/artifactory/repo/models/blocks/"


def url(name):
    return U + name + ".zip"


@pytest.mark.parametrize("name, expected", [
    ("forecaster_holt_v0-3-1_lang_en_daily_" + T, ("forecaster", "holt", "0.3.1", "en", "daily", TS)),
    ("forecaster_holt_v0-3-1_daily_" + T, ("forecaster", "holt", "0.3.1", None, "daily", TS)),
    ("forecaster_holt_v0-3-1_" + T, ("forecaster", "holt", "0.3.1", None, "v0-3-1", TS)),
    ("forecaster_holt_v0-3-1_lang_en_daily_extra_" + T, ("forecaster", "holt", "0.3.1", "en", "daily", TS)),
    ("forecaster_holt_v0-3-1_daily_extra_" + T, ("forecaster", "holt", "0.3.1", None, "extra", TS)),
    ("forecaster_holt_0-3-1_lang_en_daily_" + T, ("forecaster", "holt", None, "en", "daily", TS)),
    ("forecaster_holt_v0-3_lang_en_daily_" + T, ("forecaster", "holt", None, "en", "daily", TS)),
    ("forecaster", ("forecaster", None, None, None, None, None)),
    ("forecaster_holt_v0-3-1_lang_en", ("forecaster", "holt", "0.3.1", "en", "forecaster", None)),
    ("forecaster_holt_v0-3-1_lang__daily_" + T, ("forecaster", "holt", "0.3.1", "", "daily", TS)),
    ("forecaster_slang_v0-3-1_daily_" + T, ("forecaster", "slang", "0.3.1", "v0-3-1", "daily", TS)),
    ("f_h_v01-2-30_x_" + T, ("f", "h", "01.2.30", None, "x", TS)),
])
def test_model_name_grammar(name, expected):
    split = ModelCatalog._split_model_name(name)
    assert list(split) == ["block_type", "block_shortname", "library_version", "language", "description", "timestamp"]
    assert tuple(split.values()) == expected
    assert ModelCatalog._is_model_name_valid(split) == all(expected[i] for i in (0, 1, 2, 5))


@pytest.mark.parametrize("pieces, ok", [
    (T.split("-"), True), (["2024", "02", "30", "00", "00", "00"], False), (["2024", "05", "06"], False),
    (["24", "05", "06", "07", "08", "09"], False), (["forecaster"], False), (["２０２４", "05", "06", "07", "08", "09"], False),
])
def test_timestamp_pieces(pieces, ok):
    assert bool(base._get_timestamp(pieces)) is ok


@pytest.mark.parametrize("bad, code, cls", [
    (5, "<COR89833884E>", ModelCatalog._split_model_name),
    (None, "<COR53460717E>", ResourceCatalog._split_resource_key),
])
def test_name_type_checks(coded_lines, bad, code, cls):
    with pytest.raises(TypeError):
        cls(bad)
    assert [c for c, _ in coded_lines()] == [code]


def test_versions_and_comparison():
    assert [config.compare_versions(a, b) for a, b in [("0.10.0", "0.9.9"), ("1.2", "1.2.0"), ("0.1", "0.2")]] == [1, 0, -1]
    assert isvalidversion("1.10.2") and not isvalidversion(None) and not isvalidversion("1.x")
    older = {"library_version": "0.3.1", "timestamp": TS}
    newer_stamp = {"library_version": "0.3.1", "timestamp": TS + datetime.timedelta(seconds=1)}
    newer_version = {"library_version": "0.10.0", "timestamp": TS - datetime.timedelta(days=9)}
    cmp = BaseCatalog.compare_module_versions
    assert (cmp(newer_stamp, older), cmp(older, newer_stamp), cmp(older, dict(older)), cmp(newer_version, newer_stamp)) == (1, -1, 0, 1)


def stamp(i):
    return (TS + datetime.timedelta(minutes=i)).strftime("%Y-%m-%d-%H-%M-%S")


def reference_aliases(names, library_version):
    """Alias -> newest full name, by an independent route: numeric versions, then times."""
    groups = {}
    for name in names:
        parts = name.split("_")
        btype, short, ver, _, lang, desc, ts = parts
        version = tuple(int(x) for x in ver[1:].split("-"))
        if version > tuple(int(x) for x in library_version.split(".")):
            continue
        groups.setdefault("_".join([btype, short, lang, desc]), []).append((version, ts, name))
    return {alias: max(members)[2] for alias, members in groups.items()}


def test_aliases_on_a_listing_of_hundreds_of_names(caplog):
    rng = random.Random(3)
    names = []
    for i, (btype, short, lang, desc) in enumerate(itertools.product(
            ["forecaster", "detector"], ["holt", "arima", "ets"], ["en", "de"], ["daily", "hourly", "weekly"])):
        for j in range(9):
            ver = "v{}-{}-{}".format(rng.randint(0, 1), rng.randint(0, 12), rng.randint(0, 3))
            names.append("_".join([btype, short, ver, "lang", lang, desc, stamp(100 * i + j)]))
    names = list(dict.fromkeys(names))
    rng.shuffle(names)
    invalid = ["junk", "a_b_c", "forecaster_holt_v1-0_lang_en_x_" + T]
    models = {name: url(name) for name in names + invalid}
    snapshot = dict(models)
    catalog = ModelCatalog({}, "0.11.0", U)
    out = catalog.alias_filter_models(models)
    assert models == snapshot
    expected = reference_aliases(names, "0.11.0")
    aliases = {k: v for k, v in out.items() if len(k.split("_")) == 4}
    assert aliases == {alias: url(name) for alias, name in expected.items()}
    kept_full = {k for k in out if k not in aliases}
    assert kept_full == {n for n in names if config.compare_versions(
        ModelCatalog._split_model_name(n)["library_version"], "0.11.0") != 1}
    assert len(names) > 300 and len(kept_full) < len(names)
    # every catalog query and filter chains without touching its receiver
    full = ModelCatalog(out, "0.11.0", U)
    latest = full.filter_non_latest()
    assert type(latest) is ModelCatalog and set(latest) == set(expected.values())
    chained = full.filter_by_block_type("forecaster").filter_by_model_language("de").filter_by_model_description("daily")
    assert chained and all(k.startswith("forecaster_") and "_de_" in k and "daily" in k for k in chained)
    assert (chained.library_version, chained.artifact_path) == ("0.11.0", U) and full == ModelCatalog(out, "0.11.0", U)


def test_alias_order_cut_duplicates_and_passthrough(caplog):
    old = "forecaster_holt_v0-3-1_lang_en_daily_" + stamp(0)
    new = "forecaster_holt_v0-3-1_lang_en_daily_" + stamp(5)
    future = "forecaster_holt_v9-0-0_lang_en_daily_" + stamp(9)
    catalog = ModelCatalog({}, "0.3.1", U)
    for order in ([old, new, future], [future, new, old]):
        out = catalog.alias_filter_models({n: url(n) for n in order})
        assert out["forecaster_holt_en_daily"] == url(new) and future not in out and old in out
    # an alias entry whose archive is a valid full name passes unchanged, even a newer one
    out = catalog.alias_filter_models({"forecaster_holt_en_daily": url(future), "junk_x": url("junk_x")})
    assert out == {"forecaster_holt_en_daily": url(future)}
    # the same version uploaded twice keeps the first target and warns instead of failing
    caplog.set_level(logging.WARNING, logger="quilta_ts_libs.belcar.CFGGBSMDL")
    twin_name = "forecaster_holt_v0-03-1_lang_en_daily_" + stamp(0)  # the same version, written apart
    both = {old: url(old), twin_name: url(twin_name)}
    out = catalog.alias_filter_models(both)
    assert out["forecaster_holt_en_daily"] == url(old) and twin_name in out
    assert any("exactly the same version" in r.getMessage() for r in caplog.records)
    assert catalog.alias_filter_models({}) == {}


def test_model_filters_and_workflow_classes():
    names = {
        "forecaster_holt_v0-0-5_lang_en_daily_" + T: 1, "detector_holt_v0-1-0_lang_de_daily_" + T: 2,
        "forecaster_holt_en_daily": 3, "forecaster_arima-x_v0-0-5_weekly_" + T: 4,
    }
    wf = WorkflowCatalog(names, "1.0", U)
    assert list(wf.filter_by_block_type("forecaster", "detector")) == list(names)
    assert list(wf.filter_by_library_version("0.0.5")) == ["forecaster_holt_v0-0-5_lang_en_daily_" + T, "forecaster_arima-x_v0-0-5_weekly_" + T]
    assert not wf.filter_by_library_version("v0-0-5") and not wf.filter_by_block_type()
    assert list(wf.filter_by_block_shortname("arima-x")) == ["forecaster_arima-x_v0-0-5_weekly_" + T]
    assert list(wf.filter_by_model_description("daily")) == list(names)[:3]
    assert type(wf.filter_by_model_language("en")) is ModelCatalog
    assert type(wf.filter_non_aliased()) is WorkflowCatalog and list(wf.filter_non_aliased()) == ["forecaster_holt_en_daily"]
    assert list(ModelCatalog(names, "1", U).filter_non_aliased()) == ["forecaster_holt_en_daily"]
    empty = WorkflowCatalog({}, "1.0", U).filter_non_aliased()
    assert empty == {} and (empty.library_version, empty.artifact_path) == ("1.0", U)


R = "file_path_v0-0-5_entity-mentions_tokenizer_lang_zh-cn_stock_" + T


@pytest.mark.parametrize("key, expected", [
    (R, ("file", "path", "0.0.5", "entity-mentions", "tokenizer", "zh-cn", "stock", TS)),
    ("file_path_v0-0-5_entity-mentions_tokenizer_stock_" + T, ("file", "path", "0.0.5", "entity-mentions", "tokenizer", None, "stock", TS)),
    ("file_path_v0-0-5_stock_" + T, ("file", "path", "0.0.5", None, None, None, "stock", TS)),
    ("file_path_vv0-0-5_stock_" + T, ("file", "path", "0.0.5", None, None, None, "stock", TS)),
    ("file_path_1-2_stock_" + T, ("file", "path", "1.2", None, None, None, "stock", TS)),
    ("", ("", None, None, None, None, None, None, None)),
    ("a_b", ("a", "b", None, None, None, None, None, None)),
    ("file_path_bt_bs_zh_stock", ("file", "path", None, "bt", "bs", None, "zh", None)),
])
def test_resource_key_grammar(key, expected):
    split = ResourceCatalog._split_resource_key(key)
    assert tuple(split.values()) == expected and len(split) == 8
    assert bool(ResourceCatalog._check_valid_resource(split)) == (expected[2] is not None and expected[7] is not None and bool(expected[6]))


def test_resource_aliases_and_filters(caplog):
    caplog.set_level(logging.DEBUG, logger="quilta_ts_libs.belcar.CFGGBSRSC")
    assert [ResourceCatalog.is_aliased(k) for k in ("a__c_d_e_f", "a_b_c_d_e", "a_b_c_d_e_f_g")] == [True, False, False]
    old, new = "file_path_v0-0-5_stock_" + stamp(0), "file_path_v0-0-5_stock_" + stamp(1)
    future = "file_path_v2-0-0_stock_" + stamp(2)
    catalog = ResourceCatalog({}, "1.0.0", U)
    for order in ([old, new, future, R], [R, future, new, old]):
        out = catalog.alias_filter_resources({k: url(k) for k in order})
        assert out["file_path_multi_multi_multi_stock"] == url(new) and future not in out
        assert out["file_path_entity-mentions_tokenizer_zh-cn_stock"] == url(R)
    dropped = catalog.alias_filter_resources({"bad_key": url("bad_key"), "bad_int": 5, "alias_ok_a_b_c_d": url(old)})
    assert dropped == {"alias_ok_a_b_c_d": url(old)}
    messages = [r.getMessage() for r in caplog.records]
    assert "Catalog value invalid and will not be returned: bad_int" in messages
    assert "Invalid zip resource found and will not be returned: bad_key" in messages
    twin = {old: url(old), "file_path_v0-0-05_stock_" + stamp(0): url(old).replace("blocks/", "blocks/b/")}
    assert catalog.alias_filter_resources(twin)["file_path_multi_multi_multi_stock"] == url(old)
    full = ResourceCatalog(catalog.alias_filter_resources({k: url(k) for k in (old, new, R)}), "1.0.0", U)
    assert set(full.filter_non_latest()) == {new, R} and type(full.filter_non_latest()) is ResourceCatalog
    assert list(full.filter_by_resource_type("file", "dir")) == list(full)
    assert set(full.filter_by_block_type("entity-mentions")) == {R, "file_path_entity-mentions_tokenizer_zh-cn_stock"}
    assert not full.filter_by_resource_type("entity-mentions")
    assert set(full.filter_by_library_version("0.0.5", "1.10.2")) == {old, new, R}
    assert set(full.filter_by_language("zh-cn")) == {R, "file_path_entity-mentions_tokenizer_zh-cn_stock"}
    assert set(full.filter_by_resource_description("stock")) == set(full)
    assert set(full.filter_non_aliased().filter_non_latest().filter_non_latest()) == set()


def test_listings_from_the_artifact_server(artifact_server, monkeypatch):
    srv = artifact_server
    art = srv.url + "/artifactory/repo/models"
    m = "forecaster_holt_v0-3-1_lang_en_daily_" + T
    w = "flow_main-workflow_v0-3-1_lang_en_daily_" + T
    r = "file_path_v0-0-5_stock_" + T
    srv.put_file("repo/models/blocks/" + m + ".zip", b"m")
    srv.put_file("repo/models/blocks/notes.txt", b"x")
    srv.put_file("repo/models/blocks/sub/x.zip", b"x")
    srv.put_file("repo/models/workflows/" + w + ".zip", b"w")
    monkeypatch.setenv("ARTIFACTORY_USERNAME", "ann")
    monkeypatch.setenv("ARTIFACTORY_API_KEY", "s3cret:pw")
    mc = ModelCatalog({}, "0.3.1", art)
    assert dict(mc.get_models()) == {m: art + "/blocks/" + m + ".zip", "forecaster_holt_en_daily": art + "/blocks/" + m + ".zip"}
    wc = WorkflowCatalog({}, "0.3.1", art)
    assert type(wc.get_workflows()) is WorkflowCatalog and list(wc.get_latest_models()) == [w]
    assert list(wc.get_alias_models()) == ["flow_main-workflow_en_daily"]
    assert type(wc.get_models()) is ModelCatalog and m in wc.get_models()
    rc = ResourceCatalog({}, "0.3.1", art)
    assert rc.get_resources() == {}  # no "resources" folder on the server
    srv.put_file("repo/models/resources/" + r + ".zip", b"r")
    assert list(rc.get_latest_resources()) == [r] and list(rc.get_alias_resources()) == ["file_path_multi_multi_multi_stock"]
    import requests
    with pytest.raises(requests.HTTPError):
        mc.get_models("ann", "wrong")
    srv.fail["/artifactory/api/storage/repo/models/workflows"] = 500
    with pytest.raises(requests.HTTPError):
        wc.get_workflows()
    with pytest.raises(ValueError, match="plain http"):
        ModelCatalog({}, "1", "http://example.com/artifactory/r").get_models("a", "b")

"""Engine name tables and saved engine-model file names."""

import pytest

from quilta_ts_libs.utils import tessmar
from quilta_ts_libs.utils.tessmar import Accessors, Forecasters, Interpolators, Transforms

TABLES = {
    Transforms: ["difference", "fill_na", "shift", "awgn_noise", "mwgn_noise", "z_score"],
    Forecasters: ["bats", "arima", "arma", "hw", "autoforecaster"],
    Interpolators: ["linear", "cubic", "nearest", "prev", "next", "fill"],
}


@pytest.mark.parametrize("table, members", TABLES.items())
def test_every_member_is_its_own_name(table, members):
    public = [k for k in vars(table) if not k.startswith("_")]
    assert public == members
    for name in members:
        assert getattr(table, name) == name
        assert getattr(table(), name) == name
    assert Forecasters._tessmar_forecasters(func=lambda: "x") == "x"
    with pytest.raises(TypeError):
        Transforms._tessmar_transform()


@pytest.mark.parametrize("name, expected", [
    ("forecast_model.pkl", "forecast_model_QUPAVITM.pkl"),
    ("forecast_model.pickle", "forecast_model_QUPAVITM.pickle"),
    ("forecast_model", "forecast_model_QUPAVITM"),
    ("forecast_model.joblib", "forecast_model.joblib_QUPAVITM"),
    ("Forecast.PKL", "Forecast.PKL_QUPAVITM.PKL"),
    ("a.PiCkLe", "a.PiCkLe_QUPAVITM.PiCkLe"),
    ("model.pickle.pkl", "model_QUPAVITM.pkl"),
    ("", "_QUPAVITM"),
    (".pkl", "_QUPAVITM.pkl"),
    # folders are never renamed
    ("runs.pkl.old/model.pkl", "runs.pkl.old/model_QUPAVITM.pkl"),
    ("data.pickles/m.pkl", "data.pickles/m_QUPAVITM.pkl"),
])
def test_save_file_names(name, expected):
    assert Accessors.make_tessmar_save_filename(name) == expected


def test_suffix_comes_from_the_base_class():
    class Derived(Accessors):
        TESSMAR_FILENAME_APPEND = "_OTHER"

    assert Derived.make_tessmar_save_filename("m.pkl") == "m_QUPAVITM.pkl"
    with pytest.raises(AttributeError):
        Accessors.make_tessmar_save_filename(3)
    assert tessmar.Accessors.TESSMAR_FILENAME_APPEND == "_QUPAVITM"

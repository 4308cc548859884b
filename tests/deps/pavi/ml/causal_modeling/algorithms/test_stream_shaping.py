"""Adapter bases, module constants and the static PCA embedder."""

import io
import os
import pickle

import numpy as np
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import stream_shaping as ss


def test_constants():
    assert ss.PADDING_INDEX_MARKER == -1 and ss.PAVI_TIMESTAMP_COLNAME == "timestamps"
    assert not hasattr(ss, "PADDING_MODE_HEADPADDING")


class Complete(ss.InputAdapterRawToEncoded):
    def fit(self, *a, **k):
        return super().fit(*a, **k)

    def encode(self):
        pass

    def save(self):
        pass

    def load(self):
        pass


def test_abstract_bases():
    for cls in (ss.InputAdapterRawToEncoded, ss.embedder):
        with pytest.raises(TypeError):
            cls()

    class NoLoad(ss.InputAdapterRawToEncoded):
        fit = encode = save = Complete.save

    with pytest.raises(TypeError, match="load"):
        NoLoad()
    obj = Complete(1, 2, k=3)
    assert vars(obj) == {}
    with pytest.raises(NotImplementedError) as info:
        obj.fit(1, x=2)
    assert str(info.value) == ""


def reference_projection(X, proj_dim, standardize):
    flat = X.reshape(-1, X.shape[-1])
    if standardize:
        flat = StandardScaler().fit_transform(flat)
    return PCA(n_components=proj_dim).fit_transform(flat).reshape(X.shape[:-1] + (proj_dim,))


@pytest.mark.parametrize("standardize", [True, False])
def test_pca_embedder_matches_scikit_learn_and_round_trips(standardize, tmp_path, capsys):
    X = np.random.default_rng(1).normal(size=(4, 6, 5)) * [1, 2, 3, 4, 5]
    emb = ss.staticPCAEmbedder(5, 2, standardize=standardize)
    out = emb.fit(X)
    lines = capsys.readouterr().out.splitlines()
    assert lines == (["staticPCAEmbedder (INFO): Generating standardization object."] if standardize else [])
    np.testing.assert_allclose(out, reference_projection(X, 2, standardize), atol=1e-10)
    np.testing.assert_allclose(emb.transform(X.tolist()), out, atol=1e-10)
    assert capsys.readouterr().out == ""

    path = str(tmp_path / "pca.pkl")
    emb.save(path)
    other = ss.staticPCAEmbedder(9, 7, standardize=not standardize, verbose=False)
    other.load(path)
    assert (other.orig_dim, other.proj_dim) == (5, 2) and (other.stdscaler is None) == (not standardize)
    np.testing.assert_allclose(other.transform(X[0]), out[0], atol=1e-10)

    buf = io.BytesIO()
    emb.save(buf)
    buf.write(b"tail")
    buf.seek(0)
    other.load(buf)
    assert buf.read() == b"tail"


def test_pca_embedder_failures(tmp_path):
    emb = ss.staticPCAEmbedder(3, 1, verbose=False)
    with pytest.raises(AssertionError):
        emb.transform(np.zeros((2, 3)))
    with pytest.raises(RuntimeError, match=r"^staticPCAEmbedder \(ERROR\): Need to call fit\(\) before save\(\)$"):
        emb.save(str(tmp_path / "x"))
    assert not (tmp_path / "x").exists()
    with pytest.raises(AssertionError):
        emb.fit(np.zeros(3))
    with pytest.raises(AssertionError):
        emb.fit((1, 2))
    emb.fit(np.random.default_rng(0).normal(size=(5, 3)))
    with pytest.raises(ValueError, match="unsupported handle type"):
        emb.save(tmp_path / "as-path")
    # A parameter file whose pickle would run a command is refused.
    marker = tmp_path / "ran"

    class Runs:
        def __reduce__(self):
            return (os.system, (f"touch {marker}",))

    (tmp_path / "evil").write_bytes(pickle.dumps({"pcaobj": Runs()}))
    with pytest.raises(pickle.UnpicklingError):
        emb.load(str(tmp_path / "evil"))
    assert not marker.exists()

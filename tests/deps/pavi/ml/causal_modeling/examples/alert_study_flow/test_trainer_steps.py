"""The autoencoder trainer's steps before the network (no TensorFlow in this process): command
line, partition choice, experiment naming, information file and training-data loading."""

import h5py
import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _trainer_steps as steps
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import shared_keys
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import window_extractor as we

REQUIRED = ["-i", "f.h5", "-rd", "models", "-ld", "logs", "-e", "1", "-nl", "2", "-H", "64"]


def parse(*extra):
    return steps.build_parser().parse_args(REQUIRED + list(extra))


def settings(*extra):
    args = parse(*extra)
    values = steps.first_values(args)
    _, _, descr = steps.choose_partitions(args)
    return steps.run_settings(args, values.exp_pref, values.batch_size, descr)


def test_shared_keys_agree_with_the_extractor_key_table():
    shared = {name: value for name, value in vars(shared_keys).items() if name.isupper()}
    table = {name: value for name, value in vars(we).items() if name.isupper() and isinstance(value, str)}
    common = set(shared) & set(table)
    assert len(shared) == 33 and len(common) == 24 and all(table[name] == shared[name] for name in common)
    assert set(shared) - set(table) == {"TRAINSET_Y_DESCR_KEY", "TRAINSET_JID", "DEVSET_JID", "METASET_JID",
                                        "TESTSET_JID", "WORD_EMBED_LOOKUP", "W2V_WEMB_INDEX", "W2V_WEMB_DATA",
                                        "ZEROPAD_TOKEN"}
    assert set(table) - set(shared) == {"TRAINSET_UNQID", "DEVSET_UNQID", "METASET_UNQID", "TESTSET_UNQID"}


@pytest.mark.parametrize("argv, code", [(REQUIRED[:-2], 2), (REQUIRED + ["-x"], 2), (["-h"], 0)])
def test_command_line_exit_status(argv, code, capsys):
    with pytest.raises(SystemExit) as exc:
        steps.build_parser().parse_args(argv)
    assert exc.value.code == code
    if code == 0:
        out = " ".join(capsys.readouterr().out.split())
        assert "Must contain following keys: {X_train_descr, X_train,Y_train,X_dev,Y_dev}" in out
        assert "Initial value to start off the decoder [-1.0]" in out


@pytest.mark.parametrize("extra, train_on, validate_on, descr, lines", [
    ([], ("X_train", "Y_train"), ("X_dev", "Y_dev"), "", []),
    (["-use_dev_partition"], ("X_dev", "Y_dev"), ("X_train", "Y_train"), "_trOnDev",
     ["INFO: Will train on DEV partition!"]),
    (["-train_dev_suffixes", "_train,_dev2"], ("X_train", "Y_train"), ("X_dev2", "Y_dev2"), "_trOnTrain",
     ["INFO: Will train/dev on _train/_dev2 "]),
    (["-train_dev_suffixes", " _meta , _test "], ("X_meta", "Y_meta"), ("X_test", "Y_test"), "_trOnMeta",
     ["INFO: Will train/dev on _meta/_test "]),
    (["-train_dev_suffixes", "_devSet,_train"], ("X_devSet", "Y_devSet"), ("X_train", "Y_train"), "_trOnDevset",
     ["INFO: Will train/dev on _devSet/_train "]),
    (["-train_dev_suffixes", "train,dev"], ("Xtrain", "Ytrain"), ("Xdev", "Ydev"), "_trOnRain",
     ["INFO: Will train/dev on train/dev "]),
    (["-train_dev_suffixes", ",_dev"], ("X", "Y"), ("X_dev", "Y_dev"), "_trOn", ["INFO: Will train/dev on /_dev "]),
    (["-use_dev_partition", "-train_dev_suffixes", "_a,_b"], ("X_a", "Y_a"), ("X_b", "Y_b"), "_trOnA",
     ["INFO: Will train on DEV partition!", "INFO: Will train/dev on _a/_b "]),
])
def test_partition_choice(extra, train_on, validate_on, descr, lines, capsys):
    assert steps.choose_partitions(parse(*extra)) == (train_on, validate_on, descr)
    assert capsys.readouterr().out.splitlines() == lines


@pytest.mark.parametrize("value", ["_train", "_a,_b,_c", ""])
def test_suffixes_must_come_in_pairs(value):
    with pytest.raises(ValueError):
        steps.choose_partitions(parse("-train_dev_suffixes", value))


@pytest.mark.parametrize("extra, exp_id", [
    ([], "exp_lr0.0010_LS64x2noL2B10"),
    (["-exp", "run1_", "-subsample_train", "0.5", "-lr", "0.01", "-H", "32", "-compress", "10,2,10", "-l2", "0.001",
      "-up_t", "3", "-B", "20", "-use_dev_partition", "-dropout", "0.9,0.8,0.7", "-dropout_encdec"],
     "run1_TrSubsamp0.50lr0.0100_LS32x2Compr10_2_10L20.0010UsePrevt3B20_trOnDevDrOutEncDec0.9_0.8_0.7"),
    (["-lr", "1e-5"], "exp_lr0.0000_LS64x2noL2B10"),
    (["-l2", "0"], "exp_lr0.0010_LS64x2L20.0000B10"),
    (["-att", "0", "-dropout", ".5,.5,.5"], "exp_lr0.0010_LS64x2noL2B10DrOut.5_.5_.5"),
    (["-att", "2", "-AL"], "exp_lr0.0010_LS64x2noL2AttAL2B10"),
    (["-att", "2", "-AL", "-nl", "1"], "exp_lr0.0010_LS64x1noL2Att2B10"),
    (["-up"], "exp_lr0.0010_LS64x2noL2UsePrevB10"),
    (["-up_t", "0"], "exp_lr0.0010_LS64x2noL2UsePrevB10"),
    (["-up_t", "-2"], "exp_lr0.0010_LS64x2noL2UsePrevB10"),
    (["-compress", "010,2"], "exp_lr0.0010_LS64x2Compr10_2noL2B10"),
    (["-subsample_train", "0.125", "-subsample_dev", "0.3"], "exp_TrSubsamp0.12lr0.0010_LS64x2noL2B10"),
])
def test_experiment_id(extra, exp_id):
    s = settings(*extra)
    assert s.exp_id == s.log_id == exp_id
    assert s.run_dir == "models/" + exp_id + "/checkpoints" and s.tensorboard_dir == "logs/"


def test_settings_values_and_refusals(tmp_path, capsys):
    s = settings("-up_t", "3", "-att", "-1", "-dropout", "0.9,0.8,0.7", "-maxcpt", "5", "-ld", "logs/", "-rd", "out/")
    assert (s.dec_use_previous, s.dec_use_previous_t, s.attention_heads) == (True, 3, None)
    assert s.dropout_keep_probs == [0.9, 0.8, 0.7] and s.max_checkpoints == 5
    assert s.tensorboard_dir == "logs/" and s.run_dir.startswith("out//exp_")
    with pytest.raises(NotImplementedError, match="^ERROR: Dropout not implemented for Attention EncDec!$"):
        settings("-att", "2", "-dropout", "0.9,0.8")  # before the keep probabilities are counted
    with pytest.raises(ValueError, match=r'^ERROR: Dropout keep probs must come in threes. \("0.9,0.8"$'):
        settings("-dropout", "0.9,0.8")
    # Values of the wrong kind are usage errors of the parser.
    for bad in (["-e", "3.5"], ["-compress", "10,,2"], ["-tv", "high"], ["-dropout", "x"], ["-lr", "fast"],
                ["-B", "1e3"], ["-subsample_train", "half"], ["-go", ""]):
        with pytest.raises(SystemExit) as exc:
            settings(*bad)
        assert exc.value.code == 2, bad
        assert "argument %s" % bad[0] in capsys.readouterr().err
    # Variants the autoencoder cannot build are refused before anything is written.
    for extra in (["-att", "2"], ["-dropout", "1,1,1"]):
        with pytest.raises(NotImplementedError, match="^ERROR: .* not implemented"):
            steps.check_buildable(settings(*extra))
    steps.check_buildable(settings("-att", "0"))
    capsys.readouterr()
    assert settings("-go", "-1").exp_id and capsys.readouterr().out == ""
    settings("-go", "0.25")
    assert capsys.readouterr().out == "INFO: Using non-default go value of 0.250000\n"


@pytest.mark.parametrize("tv, value, warned", [("9", 4, True), ("4", 4, False), ("-1", -1, False)])
def test_tensorboard_verbosity_is_capped_at_four(tv, value, warned, capsys):
    assert settings("-tv", tv).tensorboard_verbose == value
    out = capsys.readouterr().out
    assert out == ("\n\nWARNING: capping -tv value 9 to 4 - max. supported by tflearn\n\n\n" if warned else "")


def test_information_file_is_replaced(tmp_path, capsys):
    path = tmp_path / "info.txt"
    path.write_text("old\nold\nold\n")
    steps.write_info_file(str(path), settings())
    assert path.read_text() == ("Rundir=models/exp_lr0.0010_LS64x2noL2B10/checkpoints\n"
                                "Logdir=logs/exp_lr0.0010_LS64x2noL2B10\n")
    assert capsys.readouterr().out == "INFO: Logging checkpoint and tensorboard location info to file: %s\n" % path


def feature_file(path, n=100, L=5):
    with h5py.File(path, "w") as f:
        f["X_train"] = np.arange(n * L * 2).reshape(n, L, 2)
        f["Y_train"] = np.arange(n * L * 2).reshape(n, L, 2) + 1
        f["X_dev"] = np.arange(10 * L * 2).reshape(10, L, 2)
        f["Y_dev"] = np.arange(10 * L * 2).reshape(10, L, 2) + 1
        f["flat"] = np.zeros((1000, 20))
        f["vector"] = np.zeros(1000)
        f.create_dataset("X_train_descr", data='[["discrete", 3], ["discrete", 4]]', dtype=h5py.string_dtype())


@pytest.mark.parametrize("dev_frac, train_frac, ndev, ntrain", [
    (None, None, 10, 100), ("1", None, 10, 100), (None, "0.29", 10, 28), ("0.3", "0", 3, 0), ("0.15", "0.001", 1, 0),
])
def test_loading_and_subsampling(tmp_path, dev_frac, train_frac, ndev, ntrain, capsys):
    feature_file(tmp_path / "f.h5")
    d = steps.load_training_data(str(tmp_path / "f.h5"), ("X_train", "Y_train"), ("X_dev", "Y_dev"), dev_frac,
                                 train_frac)
    assert (len(d.X_dev), len(d.X_train)) == (ndev, ntrain)
    for X, Y in ((d.X_dev, d.Y_dev), (d.X_train, d.Y_train)):
        assert X.shape[1:] == (5, 2) and len(set(X[:, 0, 0].tolist())) == len(X)   # distinct rows
        np.testing.assert_array_equal(Y, X + 1)                                      # targets stay with inputs
    if train_frac is None:
        np.testing.assert_array_equal(d.X_train, np.arange(1000).reshape(100, 5, 2))  # stored order
    assert d.raw_input_def == [["discrete", 3], ["discrete", 4]]
    assert (d.raw_inp_seq_len, d.raw_out_seq_len, d.raw_out_dim) == (5, 5, 2)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "INFO: Loading data from %s" % (tmp_path / "f.h5")
    if dev_frac == "1":
        assert out[1] == "INFO Randomly subsampled DEV set from 10 to 10 samples (fraction 1.000)"
    # A fixed seed: the same subsample every run.
    again = steps.load_training_data(str(tmp_path / "f.h5"), ("X_train", "Y_train"), ("X_dev", "Y_dev"), dev_frac,
                                     train_frac)
    np.testing.assert_array_equal(again.X_dev, d.X_dev)


@pytest.mark.parametrize("key, shown", [("flat", "(1000, 20)"), ("vector", "(1000,)")])
def test_training_data_must_be_three_dimensional(tmp_path, key, shown):
    feature_file(tmp_path / "f.h5")
    with pytest.raises(RuntimeError, match=r"^ERROR: input data expected to be a 3d-tensor \(found %s\)\.$"
                       % shown.replace("(", r"\(").replace(")", r"\)")):
        steps.load_training_data(str(tmp_path / "f.h5"), (key, "Y_train"), ("X_dev", "Y_dev"))
    with pytest.raises(RuntimeError, match="^ERROR: target data expected"):
        steps.load_training_data(str(tmp_path / "f.h5"), ("X_train", key), ("X_dev", "Y_dev"))
    with pytest.raises(ValueError, match="between 0 and 1"):
        steps.load_training_data(str(tmp_path / "f.h5"), ("X_train", "Y_train"), ("X_dev", "Y_dev"), "1.5")

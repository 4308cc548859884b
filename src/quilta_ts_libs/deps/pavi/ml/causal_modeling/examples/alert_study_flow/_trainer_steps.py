"""The autoencoder trainer's steps before the network: command line, partition choice, run
settings and experiment naming, and loading of the training data. Nothing here loads
TensorFlow; ``bottleneck_trainer`` runs these steps and then trains.

Choices where the plain procedure would misbehave:

- Subsampling draws from a generator seeded with ``SUBSAMPLE_SEED``, so a run can be repeated;
  a subsample fraction outside [0, 1] is refused.
- Attention heads (-att above 0) and dropout keep probabilities (-dropout) ask for model
  variants that the autoencoder does not build: ``check_buildable`` refuses them with
  ``NotImplementedError`` before any file or directory is made.
"""

import argparse
import json
import os
from types import SimpleNamespace

import numpy as np

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start, shared_keys

DEFAULT_GO_VALUE = -1
SUBSAMPLE_SEED = 0
MAX_TENSORBOARD_VERBOSE = 4


def build_parser():
    keys = shared_keys
    p = argparse.ArgumentParser(description="Encoder-Decoder Autoencoder Trainer.")
    p.add_argument("-i", "--inFile", dest="datafn", metavar="<alertsfn>", required=True,
                   help="preprocessed data file in h5 format. Must contain following keys: {%s, %s}" % (
                       keys.TRAINSET_DESCR_KEY, ",".join([keys.TRAINSET_X_KEY, keys.TRAINSET_Y_KEY, keys.DEVSET_X_KEY,
                                                          keys.DEVSET_Y_KEY])))
    p.add_argument("-rd", "--runDir", dest="run_dir", metavar="<dir>", required=True,
                   help="Base dir for models + checkpoints. An experiment-specific subdir will be created there.")
    p.add_argument("-ld", "--logDir", dest="log_dir", metavar="<dir>", required=True,
                   help="Base dir for tensorboard logs. An experiment-specific subdir will be created there.")
    p.add_argument("-lr", "--learningRate", dest="lr", metavar="<float>", default=0.001, type=_program_start.real_number, help="Learning rate.")
    p.add_argument("-m", "--modelFile", dest="mdlfn", metavar="<mdlfn>", default=None,
                   help="Load pre-existing model (continue updating it)")
    p.add_argument("-e", "--numEpochs", dest="num_epochs", metavar="<int>", required=True, type=_program_start.whole_number,
                   help="Number of training epochs over train set")
    p.add_argument("-exp", "--expPrefix", dest="exp_pref", metavar="<str>", default="exp_",
                   help="String will be prefixed to experiment-specific signature.")
    p.add_argument("-compress", "--compress", dest="compress_layers", metavar="<int,int,...>", default=None,
                   type=_program_start.whole_numbers,
                   help="comma-separated layer sizes, e.g., 10,2,10")
    p.add_argument("-nl", "--numLayers", dest="num_layers", required=True, type=_program_start.whole_number, help="Number of layers.")
    p.add_argument("-H", "--cellSize", dest="cell_size", required=True, type=_program_start.whole_number, help="Cell size.")
    p.add_argument("-use_dev_partition", "--use_dev_partition", dest="use_dev_part", action="store_true",
                   help="Use DEV to train instead of TRAIN (which is used to cros-val).")
    p.add_argument("-train_dev_suffixes", "--train_dev_suffixes", dest="train_dev_suffixes", metavar="<str, str>",
                   default=None,
                   help="Comma-separated list of suffixes identifying partitions within the h5 to train and dev on"
                        "The suffixes must give valid keys in the h5 when affixed to 'X' and 'Y'.Example: "
                        '"_train,_dev2"')
    p.add_argument("-B", "--batchSize", dest="batch_size", default=10, type=_program_start.whole_number, help="Batch size.")
    p.add_argument("-maxcpt", "--maxCheckpoints", dest="max_checkpoints", default=None, type=_program_start.whole_number,
                   help="This many most recent checkpoints to keep [All]")
    p.add_argument("-tv", "--tensorboardVerbose", dest="tensorboard_verbose", default=None, type=_program_start.whole_number,
                   help="Pass this int value to tensorboard logger [0]")
    p.add_argument("-l2", "--l2RegularizerWeight", dest="l2_weight", default=None, type=_program_start.real_number, help="L2-regularizer weight [0]")
    p.add_argument("-go", "--goValue", dest="go_value", default=float(DEFAULT_GO_VALUE), type=_program_start.real_number,
                   help="Initial value to start off the decoder [%.1f]" % DEFAULT_GO_VALUE)
    p.add_argument("-att", "--attHeads", dest="attention_heads", default=None, type=_program_start.whole_number,
                   help="Specify number of attention reader heads [Default 0 == no attention]")
    p.add_argument("-up", "--usePrevious", dest="use_previous", action="store_true",
                   help="Train with decoder getting previous output as input [Off].")
    p.add_argument("-up_t", "--usePreviousFromT", dest="use_previous_t", default=None, type=_program_start.whole_number,
                   help="As -up but start using previous from t=<value> (0-based indexing).")
    p.add_argument("-AL", "--attLayers", dest="att_all_layers", action="store_true",
                   help="Attention will look at all input layers instead of the top [Off].")
    p.add_argument("-dropout", "--dropout", dest="dropout_str", default=None, type=_program_start.real_numbers,
                   help="Comma-separated list of keep probs, corresp. to {inp, state, out}")
    p.add_argument("-dropout_encdec", "--dropout_encdec", dest="dropout_encdec", action="store_true",
                   help="Apply dropout to both the encoder and the decoder [Off].")
    p.add_argument("-infofn_exploc", "--infofn_exploc", dest="infofn_exploc", default=None,
                   help="File will be created, containing full directory name pointing to the checkpoints.")
    p.add_argument("-subsample_train", "--subsample_train", dest="subsample_train_frac", default=None, type=_program_start.real_number,
                   help="Subsample the trainset randomly to a fraction.")
    p.add_argument("-subsample_dev", "--subsample_dev", dest="subsample_dev_frac", default=None, type=_program_start.real_number,
                   help="Subsample the devset randomly to a fraction.")
    p.add_argument("-v", "--v", dest="verbose", action="store_true", help="Be verbose.")
    return p


def first_values(args):
    """num_epochs, datafn, exp_pref, batch_size, cell_size and go_value, converted in this order;
    prints the go-value notice."""
    values = SimpleNamespace(
        num_epochs=int(args.num_epochs),
        datafn=args.datafn,
        exp_pref=args.exp_pref,
        batch_size=int(args.batch_size),
        cell_size=int(args.cell_size),
        go_value=float(args.go_value),
    )
    if values.go_value != DEFAULT_GO_VALUE:
        print("INFO: Using non-default go value of %f" % values.go_value)
    return values


def choose_partitions(args):
    """(train key pair, validation key pair, train_partition_descr)."""
    train_on = (shared_keys.TRAINSET_X_KEY, shared_keys.TRAINSET_Y_KEY)
    validate_on = (shared_keys.DEVSET_X_KEY, shared_keys.DEVSET_Y_KEY)
    descr = ""
    if args.use_dev_part:
        train_on, validate_on = validate_on, train_on
        descr = "_trOnDev"
        print("INFO: Will train on DEV partition!")
    if args.train_dev_suffixes is not None:
        trsuffix, devsuffix = [piece.strip() for piece in args.train_dev_suffixes.split(",")]
        train_on = ("X" + trsuffix, "Y" + trsuffix)
        validate_on = ("X" + devsuffix, "Y" + devsuffix)
        descr = "_trOn" + trsuffix[1:].capitalize()
        print("INFO: Will train/dev on %s/%s " % (trsuffix, devsuffix))
    return train_on, validate_on, descr


def run_settings(args, exp_pref, batch_size, train_partition_descr):
    """The typed run settings, the experiment id and the directory names (no file is written)."""
    s = SimpleNamespace()
    s.learning_rate = float(args.lr)
    s.num_layers = int(args.num_layers)
    s.dec_use_previous = bool(args.use_previous)
    s.dec_use_previous_t = 0
    if args.use_previous_t is not None:
        s.dec_use_previous_t = int(args.use_previous_t)
        s.dec_use_previous = True
    heads = int(args.attention_heads) if args.attention_heads is not None else 0
    s.attention_heads = heads if heads > 0 else None
    s.att_all_layers = bool(args.att_all_layers) and s.num_layers > 1

    s.dropout_keep_probs, dropout_descr = None, ""
    if args.dropout_str is not None:
        if s.attention_heads is not None:
            raise NotImplementedError("ERROR: Dropout not implemented for Attention EncDec!")
        s.dropout_keep_probs = [float(p) for p in args.dropout_str.split(",")]
        if len(s.dropout_keep_probs) != 3:
            raise ValueError('ERROR: Dropout keep probs must come in threes. ("%s"' % args.dropout_str)
        dropout_descr = ("DrOutEncDec" if args.dropout_encdec else "DrOut") + args.dropout_str.replace(",", "_")

    s.compress_ls, s.compress_descr = None, ""
    if args.compress_layers is not None:
        s.compress_ls = [int(size) for size in args.compress_layers.split(",")]
        s.compress_descr = "Compr%s" % "_".join(str(size) for size in s.compress_ls)

    subsample_descr = ""
    if args.subsample_train_frac is not None:
        subsample_descr = "TrSubsamp%.2f" % float(args.subsample_train_frac)

    pieces = [exp_pref, subsample_descr, "lr%.4f" % s.learning_rate, "_LS%d" % int(args.cell_size),
              "x%d" % s.num_layers, s.compress_descr,
              "L2%.4f" % float(args.l2_weight) if args.l2_weight is not None else "noL2"]
    if s.attention_heads is not None:
        pieces.append("Att" + ("AL" if s.att_all_layers else "") + "%d" % s.attention_heads)
    if s.dec_use_previous:
        pieces.append("UsePrev%s" % ("" if s.dec_use_previous_t < 1 else "t%d" % s.dec_use_previous_t))
    pieces += ["B%d" % batch_size, train_partition_descr, dropout_descr]
    s.exp_id = "".join(pieces)

    s.run_dir = args.run_dir + "/" + s.exp_id + "/checkpoints"
    s.max_checkpoints = int(args.max_checkpoints) if args.max_checkpoints is not None else None
    s.tensorboard_dir = args.log_dir if args.log_dir.endswith("/") else args.log_dir + "/"
    s.tensorboard_verbose = 0
    if args.tensorboard_verbose is not None:
        s.tensorboard_verbose = int(args.tensorboard_verbose)
        if s.tensorboard_verbose > MAX_TENSORBOARD_VERBOSE:
            print("\n\nWARNING: capping -tv value %d to 4 - max. supported by tflearn\n\n" % s.tensorboard_verbose)
            s.tensorboard_verbose = MAX_TENSORBOARD_VERBOSE
    s.log_id = s.exp_id
    s.load_model_fn = args.mdlfn
    return s


def check_buildable(settings):
    """Refuses the settings that ask for a model variant the autoencoder cannot build."""
    if settings.attention_heads is not None:
        raise NotImplementedError("ERROR: attention models (-att above 0) are not implemented: only the basic "
                                  "encoder-decoder can be trained")
    if settings.dropout_keep_probs is not None:
        raise NotImplementedError("ERROR: dropout (-dropout) is not implemented: only the basic encoder-decoder "
                                  "can be trained")


def write_info_file(path, settings):
    print("INFO: Logging checkpoint and tensorboard location info to file: " + path)
    with open(path, "w") as f:
        f.write("Rundir=%s\n" % settings.run_dir)
        f.write("Logdir=%s\n" % (settings.tensorboard_dir + settings.log_id))


def _fraction(text, option):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise ValueError("ERROR: %s must lie between 0 and 1, got %s" % (option, text))
    return value


def _subsample(X, Y, fraction, rng, name):
    n = len(X)
    nsub = int(fraction * n)
    subidx = rng.permutation(n)[:nsub]
    print("INFO Randomly subsampled %s set from %d to %d samples (fraction %.3f)" % (name, n, nsub, fraction))
    return X[subidx], Y[subidx]


def load_training_data(datafn, train_on, validate_on, subsample_dev_frac=None, subsample_train_frac=None):
    """The training and validation pairs, the input description and the stored sequence sizes."""
    import h5py

    dev_frac = _fraction(subsample_dev_frac, "-subsample_dev") if subsample_dev_frac is not None else None
    train_frac = _fraction(subsample_train_frac, "-subsample_train") if subsample_train_frac is not None else None
    d = SimpleNamespace()
    with h5py.File(datafn, "r") as f:
        print("INFO: Loading data from %s" % datafn)
        d.X_train_dims = f[train_on[0]].shape
        if len(d.X_train_dims) != 3:
            raise RuntimeError("ERROR: input data expected to be a 3d-tensor (found %s)." % (tuple(d.X_train_dims),))
        d.Y_train_dims = f[train_on[1]].shape
        if len(d.Y_train_dims) != 3:
            raise RuntimeError("ERROR: target data expected to be a 3d-tensor (found %s)." % (tuple(d.Y_train_dims),))
        d.X_train, d.Y_train = f[train_on[0]][()], f[train_on[1]][()]
        d.X_dev, d.Y_dev = f[validate_on[0]][()], f[validate_on[1]][()]
        d.descr = json.loads(f[shared_keys.TRAINSET_DESCR_KEY][()])
    rng = np.random.default_rng(SUBSAMPLE_SEED)
    if dev_frac is not None:
        d.X_dev, d.Y_dev = _subsample(d.X_dev, d.Y_dev, dev_frac, rng, "DEV")
    if train_frac is not None:
        d.X_train, d.Y_train = _subsample(d.X_train, d.Y_train, train_frac, rng, "TRAIN")
    d.raw_input_def = d.descr
    d.raw_inp_seq_len = d.X_train_dims[1]
    d.raw_out_seq_len = d.Y_train_dims[1]
    d.raw_out_dim = d.Y_train_dims[2]
    return d


def make_run_dirs(settings):
    """Creates the checkpoint directory (reporting it) and the run's log directory."""
    if not os.path.exists(settings.run_dir):
        print('INFO: Creating run dir: "%s"' % settings.run_dir)
        os.makedirs(settings.run_dir)
    else:
        print('INFO: Using existing dir "%s"' % settings.run_dir)
    aux = settings.tensorboard_dir + settings.log_id
    if not os.path.exists(aux):
        os.makedirs(aux)
    return aux


def summary_text(values, settings, args):
    lines = ["", "=" * 33, "INFO: Starting training. Parameters as follows:",
             "Cellsize=%d" % values.cell_size, "NumLayers=%d" % settings.num_layers,
             "Batchsize=%d" % values.batch_size, "Num epochs=%d" % values.num_epochs,
             "Learning rate=%f" % settings.learning_rate]
    if settings.dropout_keep_probs is not None:
        lines.append("Dropout ACTIVE with pkeep = {%s}" % ",".join(repr(float(p)) for p in settings.dropout_keep_probs))
    if settings.load_model_fn is not None:
        lines.append("Starting point=%s" % settings.load_model_fn)
    if args.max_checkpoints is not None:
        lines.append("Will only keep most recent %d checkpoints (per option)" % settings.max_checkpoints)
    if settings.compress_ls is not None:
        lines.append("Compress network active (sizes=%s)" % settings.compress_descr)
    return "\n".join(lines)

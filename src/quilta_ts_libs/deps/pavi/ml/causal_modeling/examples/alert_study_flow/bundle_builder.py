"""Packages what the incident-alert pipeline needs to run (model files and settings); the incident
search runner requires such a package.

A package is one directory: a trained sequence autoencoder's checkpoint files, the alert encoder's
dictionaries file and "config.json" with the settings ``SlidingEmbedder`` is built from. The paths
in "config.json" are relative ("./<package name>/<file>"): a reader opens them with the directory
that holds the package directory as its working directory.

Loading the module defines ``assemble_config_and_package_all`` and runs nothing; run as the main
program it packages from its command line::

    python -m quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.bundle_builder \\
        -packdir pkgs/emb1 -feafn features.h5 -modelfn runs/checkpoints-3999 -num_layers 1 \\
        -cell_size 32 -l2_weight 1e-4 -encoder_version v4 -time_resolution 60 \\
        -dicts_fn features.h5.dicts.json -timefield updateTime

"-f" replaces an earlier package at "-packdir"; any other occupied directory is refused. Numbers
of the wrong kind are usage errors; a missing feature or dictionaries file, or a "-modelfn"
prefix that no file starts with, ends the program with one line before anything is made.
"""

import argparse

import h5py as h5

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start
from window_extractor import TRAINSET_X_KEY, TRAINSET_DESCR_KEY

import os
import shutil
import glob
import json

CONFIG_FILE_NAME = "config.json"


def _is_replaceable_package(path):
    """True for a directory (not a link) holding only plain files, "config.json" among them: the
    shape of a package this module wrote. ``force`` removes nothing else."""
    if os.path.islink(path) or not os.path.isdir(path):
        return False
    entries = os.listdir(path)
    if CONFIG_FILE_NAME not in entries:
        return False
    return all(os.path.isfile(os.path.join(path, e)) and not os.path.islink(os.path.join(path, e)) for e in entries)


def assemble_config_and_package_all(package_dir, feafn, modelfn, num_layers, cell_size, l2_weight, encoder_version,
                                    time_resolution, dicts_fn, timefield, force=False):
    """Writes the package at ``package_dir``: the "<modelfn>*" files, ``dicts_fn`` and "config.json" (last).

    An occupied ``package_dir`` is an error unless ``force`` is set, and even then only an earlier
    package (plain files with a "config.json") is replaced; any other directory is refused.
    """
    if os.path.exists(package_dir) and len(os.listdir(package_dir)) > 0:
        if force:
            if not _is_replaceable_package(package_dir):
                raise RuntimeError(
                    'ERROR: Package directory "%s" is not an embedder package (plain files with a "%s"); '
                    "refusing to remove it." % (package_dir, CONFIG_FILE_NAME)
                )
            print('WARN: Package directory "%s" already exists and is not empty. REMOVING! (-f)' % package_dir)
            shutil.rmtree(package_dir)
        else:
            raise RuntimeError(
                'ERROR: Package directory "%s" already exists and is not empty. (Use "-f" to force)' % package_dir
            )
    print("INFO: Creating target directory: ", package_dir)
    os.makedirs(package_dir, exist_ok=True)
    publish_package_dir = "." + os.sep + os.path.basename(os.path.normpath(package_dir))
    infostr = ""

    print("INFO: Reading feature file: ", feafn)
    with h5.File(feafn, "r") as f:
        assert TRAINSET_X_KEY in f
        trshape = f[TRAINSET_X_KEY].shape
        raw = f[TRAINSET_DESCR_KEY][()]
    descr = json.loads(raw)
    fea_dim = len(descr)
    seq_len = trshape[1]
    print("INFO: Determined seq_len=%d, fea_dim=%d, and descr=%s" % (seq_len, fea_dim, descr))

    print("INFO: Copying model files...")
    for fn in glob.glob(modelfn + "*"):
        print("INFO:\t\t" + fn + " --> " + package_dir)
        shutil.copy2(fn, os.path.join(package_dir, os.path.basename(fn)))
    newmodelfn = os.path.join(publish_package_dir, os.path.basename(modelfn))
    infostr += "Original model location: " + modelfn + "; "

    print("INFO: Copying dict file...")
    dicts_base = os.path.basename(dicts_fn)
    print("INFO:\t\t" + dicts_base + " --> " + package_dir)
    shutil.copy2(dicts_fn, os.path.join(package_dir, dicts_base))
    newdictsfn = os.path.join(publish_package_dir, dicts_base)
    infostr += "Original dictsfn location: " + dicts_fn + "; "
    infostr += "Original feature file location: " + feafn + "; "

    config = {
        "modelfn": newmodelfn,
        "num_layers": num_layers,
        "cell_size": cell_size,
        "seq_length": seq_len,
        "l2_weight": l2_weight,
        "fea_dim": fea_dim,
        "encoder_version": encoder_version,
        "timefield": timefield,
        "fea_descr": descr,
        "time_resolution": time_resolution,
        "dicts_fn": newdictsfn,
        "origin_info": infostr,
    }
    with open(os.path.join(package_dir, CONFIG_FILE_NAME), "wt") as handle:
        json.dump(config, handle, indent=4)
    return None


def build_parser():
    parser = argparse.ArgumentParser(description="Autoencoder Model Packager ")
    parser.add_argument("-packdir", "--packdir", dest="package_dir", metavar="<dir>", required=True, default=None,
                        help="Directory to package all files (will be created, must not be occupied). ")
    parser.add_argument("-feafn", "--feafn", dest="feafn", metavar="<fn>", required=True, default=None,
                        help="H5 feature file used to train the model (will not be packaged, used for info)")
    parser.add_argument("-modelfn", "--modelfn", dest="modelfn", metavar="<fn>", required=True, default=None,
                        help='TF Model to use. This is a checkpoint base name excluding the extension.'
                             '(Ex.: "path/checkpoints-3999" which matches three files (.index, .meta, .data)')
    parser.add_argument("-num_layers", "--num_layers", dest="num_layers", metavar="<int>", required=True,
                        default=None, type=_program_start.whole_number, help="Number of LSTM layers in the model.")
    parser.add_argument("-cell_size", "--cell_size", dest="cell_size", metavar="<int>", required=True, default=None,
                        type=_program_start.whole_number,
                        help="LSTM cell size of the trained model.")
    parser.add_argument("-l2_weight", "--l2_weight", dest="l2_weight", metavar="<float>", required=True,
                        default=None, type=_program_start.real_number, help="L2 penalty used to train the model.")
    parser.add_argument("-encoder_version", "--encoder_version", dest="encoder_version", metavar="<str>",
                        required=True,
                        help="Version of the feature encoder. Value of the -v option used with the trainer.")
    parser.add_argument("-time_resolution", "--time_resolution", dest="time_resolution", metavar="<int>",
                        required=True, default=None, type=_program_start.whole_number,
                        help="Duration of one time step in seconds (as used in training).")
    parser.add_argument("-dicts_fn", "--dicts_fn", dest="dicts_fn", metavar="<fn>", required=True,
                        help="Dicts file created by the trainer (usually named <hdf5feafile>.dicts.json)")
    parser.add_argument("-timefield", "--timefield", dest="timefield", metavar="<str>", required=True,
                        help="Field/key name used to retrieve timestamp from alert file (Ex. 'updateTime')")
    parser.add_argument("-f", "--force", dest="force", action="store_true", default=False,
                        help="Forces overwriting existing directories.")
    return parser


def main(argv=None):
    parser = build_parser()
    # The numbers are converted as the options are read, so a malformed one creates nothing.
    args = parser.parse_args(argv)
    _program_start.require_input_files(parser, ("-feafn", args.feafn), ("-dicts_fn", args.dicts_fn))
    if not glob.glob(args.modelfn + "*"):
        parser.exit(1, "%s: error: -modelfn: no model file starts with %s\n" % (parser.prog, args.modelfn))
    assemble_config_and_package_all(args.package_dir, args.feafn, args.modelfn, int(args.num_layers),
                                    int(args.cell_size), float(args.l2_weight), args.encoder_version,
                                    int(args.time_resolution), args.dicts_fn, args.timefield, force=args.force)
    print("INFO: Packaging completed successfully. Package directory: %s" % args.package_dir)


if __name__ == "__main__":
    main()

"""Encoder-decoder autoencoder trainer: trains the sequence autoencoder on one feature-set file
and leaves checkpoints and TensorBoard logs in experiment-specific directories. Loading this
module runs it once.

    python -m quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.bottleneck_trainer \\
        -i features.h5 -rd models -ld logs -e 10 -nl 1 -H 32 [-m models/<exp>/checkpoints-<step>]

The checkpoint files are named from the checkpoint directory as a prefix
("<run dir>-<step>.index/.meta/.data-..."), beside it; "-m" takes such a prefix to continue.

The options are read and checked before TensorFlow loads, so "-h" and option errors are
answered at once (a value of the wrong kind is a usage error, a missing feature file one line
naming it); TensorFlow's own log lines are left out unless "-v" is given (a
TF_CPP_MIN_LOG_LEVEL set in the environment is kept).

Warning: a run loads tflearn, which switches TensorFlow's v2 behaviour off for the whole
process. Run it as a program of its own.
"""

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _trainer_steps as steps

# Without the network packages the trainer fails here, before reading its options.
_program_start.require_network_stack()

DEFAULT_GO_VALUE = steps.DEFAULT_GO_VALUE


def _load_model_class(verbose):
    """The autoencoder class, loaded once the options have passed their checks."""
    global recurrent_bottleneck
    with _program_start.loading_networks(verbose):
        from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.recurrent_bottleneck import (
            recurrent_bottleneck,
        )
    return recurrent_bottleneck


def train(argv=None):
    parser = steps.build_parser()
    args = parser.parse_args(argv)
    values = steps.first_values(args)
    train_on, validate_on, train_partition_descr = steps.choose_partitions(args)
    s = steps.run_settings(args, values.exp_pref, values.batch_size, train_partition_descr)
    steps.check_buildable(s)
    # The feature file must be there before TensorFlow loads.
    _program_start.require_input_files(parser, ("-i", values.datafn))
    model_class = _load_model_class(args.verbose)
    if args.infofn_exploc is not None:
        steps.write_info_file(args.infofn_exploc, s)
    d = steps.load_training_data(values.datafn, train_on, validate_on, args.subsample_dev_frac,
                                 args.subsample_train_frac)

    steps.make_run_dirs(s)
    seq2seq_model_type = "attention_rnn" if s.attention_heads is not None else "basic_rnn"
    if s.dropout_keep_probs is not None:
        seq2seq_model_type = "basic_rnn_with_vardropout"
    train_mode = "predict" if s.dec_use_previous else "train"
    rmdl = model_class(
        d.raw_inp_seq_len, d.raw_input_def, verbose=args.verbose, l2_weight=args.l2_weight, go_value=values.go_value,
        seq2seq_model=seq2seq_model_type, num_att_heads=s.attention_heads, att_look_at_all_layers=s.att_all_layers,
        hidden_state_ae_layers=s.compress_ls, out_seq_len=d.raw_out_seq_len,
    )
    keep = s.dropout_keep_probs if s.dropout_keep_probs is not None else [1.0, 1.0, 1.0]
    seq_model, graph = rmdl.get_model_graph(
        train_mode, num_layers=s.num_layers, cell_size=values.cell_size, checkpoint_path=s.run_dir,
        learning_rate=s.learning_rate, tensorboard_verbose=s.tensorboard_verbose, max_checkpoints=s.max_checkpoints,
        tensorboard_dir=s.tensorboard_dir, use_previous_from_t=s.dec_use_previous_t, input_keep_prob=keep[0],
        state_keep_prob=keep[1], output_keep_prob=keep[2], apply_encoder_dropout=args.dropout_encdec,
    )
    if s.load_model_fn:
        with graph.as_default():
            seq_model.load(s.load_model_fn)
        print("INFO: loading pre-existing model from %s" % s.load_model_fn)
    print(steps.summary_text(values, s, args))
    print("\n")

    raw_x_train_feed = rmdl.create_input_feed_list(d.raw_input_def, d.X_train)
    raw_x_dev_feed = rmdl.create_input_feed_list(d.raw_input_def, d.X_dev)
    raw_y_train_feed = rmdl.create_input_feed_list(d.raw_input_def, d.Y_train)
    raw_y_dev_feed = rmdl.create_input_feed_list(d.raw_input_def, d.Y_dev)
    seq_model.fit(raw_x_train_feed + raw_y_train_feed + raw_y_train_feed, None, n_epoch=values.num_epochs,
                  shuffle=False, validation_set=(raw_x_dev_feed + raw_y_dev_feed + raw_y_dev_feed, []),
                  show_metric=True, batch_size=values.batch_size, run_id=s.log_id)
    print("INFO: Training completed. Locations:")
    print("Model dir = " + s.run_dir)
    print("Log dir = " + s.tensorboard_dir)


train()

import itertools
import numpy as np


def plot_confusion_matrix(cm, classes, title="Confusion matrix", cmap=None):
    """Draw the confusion matrix `cm` (integer counts, true classes as rows) in a new figure:
    raw counts on the left, rows normalised to sum 1 on the right, each cell annotated.

    `classes` names the rows and columns; `title` is accepted for compatibility and not used;
    `cmap` is the colour map of both images (matplotlib's Blues when not given). The figure is
    left open as pyplot's current figure."""
    import matplotlib.pyplot as plt

    if not cmap:
        cmap = plt.cm.Blues
    cm_norm = cm.astype("float") / cm.sum(axis=1)[:, np.newaxis]
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(10, 7))
    panels = (
        (ax1, cm, "Confusion matrix, without normalization", "d"),
        (ax2, cm_norm, "Normalized confusion matrix", ".2f"),
    )
    for ax, matrix, panel_title, fmt in panels:
        img = ax.imshow(matrix, interpolation="nearest", cmap=cmap)
        ax.set_title(panel_title)
        plt.colorbar(img, ax=ax, fraction=0.046, pad=0.04)
        tick_marks = np.arange(len(classes))
        ax.set_xticks(tick_marks)
        ax.set_xticklabels(classes)
        ax.set_yticks(tick_marks)
        ax.set_yticklabels(classes)
        plt.setp(ax.get_xticklabels(), rotation=-45)
        thresh = matrix.max() / 2.0
        for i, j in itertools.product(range(cm.shape[0]), range(cm.shape[1])):
            ax.text(j, i, format(matrix[i, j], fmt), horizontalalignment="center",
                    color="white" if matrix[i, j] > thresh else "black")
        ax.set_ylabel("True label")
        ax.set_xlabel("Predicted label")
    plt.tight_layout()


def plot_ts_train_test(train_time, y_train, y_pred_train=[], test_time=[], y_test=[],
                       y_pred_test=[], pred_col="red", org_col="black", divide_col="orange",
                       title="Timeseries Plot", ylabel="Feature"):
    """Draw a series over a training and a test period in a new figure 20 by 3 inches: actual
    values in `org_col`, predictions in `pred_col`, and a vertical divider in `divide_col` at
    the largest training time spanning every plotted value (only with test times).

    The sequences are copied, never changed; test values without `test_time` are not drawn.
    About five x ticks are put on the time points; with fewer than five points every point is
    a tick. The figure is left open as pyplot's current figure."""
    import matplotlib.pyplot as plt

    train_time = list(train_time)
    y_train = list(y_train)
    y_pred_train = list(y_pred_train)
    test_time = list(test_time)
    y_test = list(y_test)
    y_pred_test = list(y_pred_test)

    plt.figure(figsize=(20, 3))
    plt.plot(train_time, y_train, c=org_col)
    if y_pred_train:
        plt.plot(train_time, y_pred_train, c=pred_col)
    if test_time and y_test:
        plt.plot(test_time, y_test, c=org_col)
    if test_time and y_pred_test:
        plt.plot(test_time, y_pred_test, c=pred_col)
    if test_time:
        all_points = y_train + y_pred_train + y_test + y_pred_test
        max_val = max(all_points)
        min_val = min(all_points)
        plot_height = list(np.linspace(max_val, min_val).ravel())
        divide_at = max(train_time)
        train_partition_array = [divide_at for _ in plot_height]
        plt.plot(train_partition_array, plot_height, c=divide_col)
    plt.title(title)
    plt.xlabel("Distribution over time")
    plt.ylabel(ylabel)

    all_time = train_time + test_time
    t = len(all_time)
    # int(t / 5) is 0 below five points: every point is then a tick.
    step = max(int(t / 5.0), 1)
    plt.xticks([value for pos, value in enumerate(all_time) if pos % step == 0])

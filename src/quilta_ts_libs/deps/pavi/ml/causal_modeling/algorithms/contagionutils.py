"""Displays of the contagion estimator and the time labels of its charts.

The plotting libraries are loaded by the figure functions when they are called.
"""

import math

import numpy as np

_SECONDS_STEPS = ((60, 1, "s"), (3600, 60, "m"), (86400, 3600, "h"), (math.inf, 86400, "D"))


def _whole(x):
    # Nearest whole number, ties to even; NaN and infinities have none.
    r = np.round(x)
    if not np.isfinite(r):
        raise ValueError(f"time difference {x!r} has no whole-number label")
    return int(r)


def _truncated(x):
    if not math.isfinite(x):
        raise ValueError(f"time difference {x!r} has no whole-number label")
    return int(x)


def rounded_time_label_second(dt_i):
    """(rounded count, unit) of a difference of ``dt_i`` seconds, unit "s", "m", "h" or "D"."""
    if dt_i != dt_i:
        raise ValueError("time difference NaN has no label")
    for upper, size, unit in _SECONDS_STEPS:
        if dt_i < upper:
            return _whole(dt_i / size if size != 1 else dt_i), unit
    # Only +inf gets here: it lies below no bound but the last.
    raise ValueError(f"time difference {dt_i!r} has no whole-number label")


def _seconds_label(seconds):
    value, unit = rounded_time_label_second(seconds)
    return f"{value}{unit}"


# Per input unit: (upper bound, divisor, label unit) rows tried in order; a label unit of None
# hands the truncated seconds (value / divisor) to the seconds rule.
_LABEL_STEPS = {
    "ns": ((1e3, 1, "ns"), (1e6, 1e3, "us"), (1e9, 1e6, "ms"), (math.inf, 1e9, None)),
    "us": ((1e3, 1, "us"), (1e6, 1e3, "ms"), (math.inf, 1e6, None)),
    "ms": ((1e3, 1, "ms"), (math.inf, 1e3, None)),
    "m": ((60, 1, "m"), (1440, 60, "h"), (math.inf, 1440, "D")),
    "h": ((24, 1, "h"), (8760, 24, "D"), (math.inf, 8760, "y")),
    "D": ((730, 1, "D"), (math.inf, 365, "y")),
}


def rounded_time_label(dt_i, time_unit):
    """Short label of a time difference ``dt_i`` counted in ``time_unit``: a whole number and
    a unit code, switching to a coarser unit for large differences (62.3 s gives "1m")."""
    if not isinstance(time_unit, str):
        raise ValueError(f"unknown time unit {time_unit!r}")
    if time_unit == "":
        return str(_whole(dt_i))
    if time_unit == "s":
        return _seconds_label(dt_i)
    steps = _LABEL_STEPS.get(time_unit)
    if steps is None:
        raise ValueError(f"unknown time unit {time_unit!r}")
    if dt_i != dt_i:
        raise ValueError("time difference NaN has no label")
    for upper, size, unit in steps:
        if dt_i < upper or upper == math.inf:
            scaled = dt_i / size if size != 1 else dt_i
            if unit is None:
                return _seconds_label(_truncated(scaled))
            return f"{_whole(scaled)}{unit}"
    raise AssertionError("unreachable")


def _import_pyplot():
    # A missing plotting library is reported with its install hint and ends the call at once,
    # instead of at the first use of the unbound name.
    try:
        import matplotlib.pyplot as plt
    except ImportError as exc:
        print("{}. {}:\n{}".format(exc, "Install by running", "pip install matplotlib"))
        raise
    return plt


def show_multivariate_points(timestamps, event_types, figsize=(12, 2), alpha=0.5, marker="|",
                             linewidths=1, markersize=100):
    """Draws one strip of marks per event type, rows in sorted type order, sharing the time axis;
    each strip is labelled with its event type at its left (its y label), and draws no spine,
    tick or time axis.

    Returns (event_list, plt, fig, axes); the figure is neither shown, saved nor closed.
    """
    plt = _import_pyplot()
    timestamps = np.asarray(timestamps)
    event_types = np.asarray(event_types)
    event_list = np.unique(event_types)
    fig, axes = plt.subplots(len(event_list), 1, figsize=figsize, sharex=True)
    if len(event_list) == 1:
        axes = [axes]
    for k, name in enumerate(event_list):
        ts = timestamps[event_types == name]
        ax = axes[k]
        ax.scatter(ts, np.repeat(0, len(ts)), marker=marker, linewidths=linewidths, alpha=alpha,
                   color="black", s=markersize)
        ax.xaxis.set_visible(False)
        ax.set_yticks([])
        for spine in ax.spines.values():
            spine.set_visible(False)
        ax.set_ylabel(str(name), rotation=0, ha="right", va="center")
    fig.tight_layout()
    return event_list, plt, fig, axes


def _display_names(event_list, shorten_mode):
    if shorten_mode == 0:
        return event_list
    return np.array([str(name).split("-")[-1] for name in event_list])


def show_model(result, note="", show_diagonal=False, shorten_mode=0):
    """Draws a fitted model: the log-likelihood over the iterations (from iteration 11; a fit that
    ended sooner gets a note on that panel saying so), the
    decays and base intensities as bars (event type 0 on top), and the impact matrix (rows
    effects, columns causes, its axes named so) as a heat map.

    Returns {"loglik": {"fig", "ax"}, "beta_mu": {"fig", "ax"}, "A": {"fig", "ax"}}. The heat
    map is drawn with matplotlib alone, so the process-wide plotting theme is left as it is.
    """
    plt = _import_pyplot()
    import pandas as pd

    from quilta_ts_libs.deps.pavi.exceptions import TSError

    if "event_list" not in result or "learned_params" not in result:
        raise TSError("event_list or learned_params not found")
    if shorten_mode not in (0, 1):
        raise TSError(f"shorten_mode must be 0 or 1, got {shorten_mode!r}")
    event_list = result["event_list"]
    params = result["learned_params"]
    for key in ("mu", "beta", "loglik", "A"):
        if key not in params:
            raise TSError("mu/beta/loglik/A not found")
    mu, beta, loglik, A = params["mu"], params["beta"], params["loglik"], params["A"]
    names = _display_names(event_list, shorten_mode)

    fig1, ax1 = plt.subplots(1, 1, tight_layout=True)
    title = "log-likelihood (maximum={:.7g})".format(loglik[-1]) + note
    curve = pd.Series(list(loglik), index=np.arange(1, len(loglik) + 1))[10:]
    curve.plot(ax=ax1, title=title, xlabel="Number of MM iterations", color="black")
    ax1.set_ylabel("log-likelihood")
    if len(curve) == 0:
        # The curve starts at iteration 11; say so on the panel of a fit that ended sooner.
        ax1.text(0.5, 0.5, "the fit ended after {} MM iterations;\nthe curve starts at iteration 11"
                 .format(len(loglik)), transform=ax1.transAxes, ha="center", va="center")

    fig2, ax2 = plt.subplots(1, 2, sharey=True)
    reverse = list(names)[::-1]
    pd.Series(np.asarray(beta)[::-1], index=reverse).plot.barh(ax=ax2[0], color="black", title="beta")
    pd.Series(np.asarray(mu)[::-1], index=reverse).plot.barh(ax=ax2[1], color="black", title="mu")

    mat = np.array(A, dtype=float)
    if not show_diagonal:
        mat = mat - np.diag(np.diag(mat))
    table = pd.DataFrame(mat, index=list(names), columns=list(names))
    fig3, ax3 = plt.subplots(tight_layout=True, figsize=(6, 5))
    image = ax3.imshow(table.to_numpy(), cmap="hot", aspect="equal")
    ax3.set_xticks(np.arange(len(names)), [str(n) for n in table.columns], rotation=90)
    ax3.set_yticks(np.arange(len(names)), [str(n) for n in table.index])
    ax3.grid(False)
    fig3.colorbar(image, ax=ax3)
    ax3.set_xlabel("cause (triggering event type)")
    ax3.set_ylabel("effect (affected event type)")
    ax3.set_title("A " + note)
    return {"loglik": {"fig": fig1, "ax": ax1}, "beta_mu": {"fig": fig2, "ax": ax2},
            "A": {"fig": fig3, "ax": ax3}}


def show_causal_triggers_of(n, qself, qhist, timestamps, event_types, time_unit="",
                            time_format="%Y-%m-%d %H:%M:%S", num_bars=25, figsize_x=16,
                            figsize_y=4, fontsize_label=18, num_bars_annotated=5,
                            threshold_probability=0.01, margin_above_bar=15, fontsize_dt=16,
                            ylim_scale=1.15, short_event_type=False, split_symbol="-"):
    """Bar chart of the probabilities that each of event ``n``'s recent predecessors triggered
    it, then (in red) that it arose by itself; the highest bars carry the time since their
    event. Events count from the genesis event 0, as the record's per-event arrays do, so
    ``n`` runs from 1 to N. Returns (fig, ax)."""
    import pandas as pd

    plt = _import_pyplot()
    from quilta_ts_libs.deps.pavi.exceptions import TSError

    qself = np.asarray(qself)
    qhist = np.asarray(qhist)
    timestamps = np.asarray(timestamps)
    event_types = np.asarray(event_types)
    N = len(timestamps) - 1
    Nh = qhist.shape[1]
    if num_bars > Nh + 1:
        print("num_bars has been adjusted to Nh={}".format(Nh))
        num_bars = Nh + 1
    if n <= 0 or n > N:
        raise TSError("n={} is invalid. Must be in [1,N].".format(n))
    if len(qself) != N + 1 or qhist.shape[0] - 1 != N:
        raise TSError("qself or qhist size inconsistent with timestamps")
    if time_unit == "":
        time_text = "{:.1f}".format(timestamps[n])
    else:
        try:
            time_text = pd.to_datetime(timestamps[n], unit=time_unit).strftime(time_format)
        except TypeError:
            raise TSError("{}: invalid time_unit".format(time_unit)) from None

    lo = max(0, n - Nh)
    history = np.concatenate([np.arange(lo, n), [n]])
    probs = np.concatenate([qhist[n, :min(n, Nh)], [qself[n]]])
    start = max(0, len(history) - num_bars)
    idx_to_plot, q_to_plot = history[start:], probs[start:]
    delta = timestamps[n] - timestamps[idx_to_plot]
    labels = np.array(event_types[idx_to_plot])
    if short_event_type:
        labels = np.array([str(x).split(split_symbol)[-1] for x in labels])

    K = len(idx_to_plot)
    fig, ax = plt.subplots(figsize=(figsize_x, figsize_y))
    ax.set_title("n={} (type:{}) t[n]={}".format(n, event_types[n], time_text),
                 fontsize=fontsize_label)
    ax.set_ylim(0, np.max(q_to_plot) * ylim_scale)
    colors = ["black"] * K
    colors[-1] = "red"
    ax.bar(np.arange(K), q_to_plot, color=colors)
    ax.set_xticks(np.arange(K))
    ax.set_xticklabels(labels, fontsize=fontsize_label, rotation=90)
    ax.get_xticklabels()[-1].set_color("red")
    ax.tick_params(axis="y", labelsize=fontsize_label)
    ax.set_ylabel("probability of triggering n", fontsize=fontsize_label)
    ax.set_xlabel("type of the preceding events (red: n itself)", fontsize=fontsize_label)
    order = np.argsort(-q_to_plot, kind="stable")[:num_bars_annotated]
    for i in [i for i in order if i != K - 1]:
        if q_to_plot[i] > threshold_probability:
            bar = ax.patches[i]
            ax.annotate(rounded_time_label(delta[i], time_unit),
                        (bar.get_x() + bar.get_width() / 2, bar.get_height()),
                        xytext=(0, margin_above_bar), textcoords="offset points", ha="center",
                        va="top", fontsize=fontsize_dt)
    return fig, ax

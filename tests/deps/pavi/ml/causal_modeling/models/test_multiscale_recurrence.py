import contextlib
import io

import numpy as np
import pytest

import optional_stacks

torch = optional_stacks.need("torch", "torch")

from quilta_ts_libs.deps.pavi.ml.causal_modeling.models.multiscale_recurrence import (  # noqa: E402
    MultiscaleRecurrence,
    train_MultiscaleRecurrence,
)

RATES = [0.0, 0.01, 0.05, 0.1, 0.99]


def params_np(net):
    return {k: v.detach().numpy().copy() for k, v in net.state_dict().items()}


def make_net(n_in=4, n_out=2, d=3, rates=(0.0, 0.5, 0.9), seed=3):
    torch.manual_seed(seed)
    return MultiscaleRecurrence(n_in, n_out, d, d, d, d, list(rates), "cpu")


def train(net, data, **kw):
    args = dict(
        device="cpu", numBatches=2, batchSize=6, blk_size=4, predictedIdx=1, num_features=2,
        max_iter=1, lambda1=0.0, lambda2=0.0, lr=0.01, lr_gamma=0.5, lr_update_gap=1,
        staggerTrainWin=0, stoppingThresh=0.0, verbose=0,
    )
    args.update(kw)
    return train_MultiscaleRecurrence(net, data, **args)


def test_construction_layout():
    net = MultiscaleRecurrence(10, 1, 20, 20, 20, 20, RATES, "cpu")
    expected = np.repeat(np.float32(RATES).astype(np.float64), 20)[None, :]
    np.testing.assert_array_equal(net.A_mask.numpy(), expected)
    assert net.A_mask.dtype == torch.float64 and net.A_mask[0, 20].item() == 0.009999999776482582
    assert net.numParams == 4681 == sum(p.numel() for p in net.parameters())
    assert list(net.state_dict()) == [
        f"{layer}.{p}" for layer in ("lin_xr2phi", "lin_r", "lin_o", "lin_y") for p in ("weight", "bias")
    ]
    assert not net.u_t_prev.requires_grad and net.u_t_prev.shape == (1, 100)


def test_steps_match_numpy_and_reset_replays(sru_step):
    net = make_net(rates=(1.0, 0.0, 0.7))
    xs = torch.randn(3, 4, dtype=torch.float64, generator=torch.Generator().manual_seed(1))
    p = params_np(net)
    u = np.zeros(9)
    first = []
    for x in xs:
        y = net.forward(x)
        assert y is net.y_t and y.shape == (1, 2)
        y_ref, u, phi = sru_step(p, [1.0, 0.0, 0.7], u, x.numpy())
        np.testing.assert_allclose(y.detach().numpy().ravel(), y_ref, rtol=0, atol=1e-13)
        # rate 1 holds its block (zero from rest), rate 0 copies the current phi
        np.testing.assert_array_equal(net.u_t_prev.numpy()[0, :3], 0.0)
        np.testing.assert_allclose(net.u_t_prev.numpy()[0, 3:6], net.phi_t.detach().numpy())
        assert not net.u_t_prev.requires_grad
        first.append(y.detach().clone())
    net.reset_recurrent_stats()
    assert torch.all(net.u_t_prev == 0) and torch.all(net.u_t == 0)
    for x, y0 in zip(xs, first):
        assert torch.equal(net.forward(x).detach(), y0)
    # no gradient crosses from one step into the previous one
    net.reset_recurrent_stats()
    net.forward(xs[0])
    net.forward(xs[1]).sum().backward()
    assert net.lin_y.weight.grad is not None


def test_unequal_statistic_sizes_fail_at_first_step():
    net = MultiscaleRecurrence(4, 1, 20, 10, 5, 5, RATES, "cpu")
    with pytest.raises(RuntimeError):
        net.forward(torch.zeros(4, dtype=torch.float64))


def _torch_loss(p, rates, data, start, blk, pred, F):
    """Block loss written from scratch with functional torch operations."""
    d = p["lin_xr2phi.weight"].shape[0]
    mask = torch.tensor(np.repeat(np.float32(rates).astype(np.float64), d))
    u = torch.zeros(len(rates) * d, dtype=torch.float64)
    total = 0
    for tt in range(start, start + blk - 1):
        r = torch.nn.functional.elu(p["lin_r.weight"] @ u + p["lin_r.bias"])
        phi = torch.nn.functional.elu(
            p["lin_xr2phi.weight"] @ torch.cat([data[:, tt], r]) + p["lin_xr2phi.bias"]
        )
        u_new = mask * u + (1 - mask) * phi.repeat(len(rates))
        u = u_new.detach()
        o = torch.nn.functional.elu(p["lin_o.weight"] @ u_new + p["lin_o.bias"])
        y = p["lin_y.weight"] @ o + p["lin_y.bias"]
        total = total + ((y - data[pred * F:(pred + 1) * F, tt + 1]) ** 2).sum() / (blk - 1)
    return total


def _soft(x, t):
    return np.sign(x) * np.maximum(np.abs(x) - t, 0)


def test_one_iteration_matches_transcription():
    net = make_net()
    data = torch.randn(4, 12, dtype=torch.float64, generator=torch.Generator().manual_seed(7))
    rates, lr, lam1 = [0.0, 0.5, 0.9], 0.01, 0.05
    start = {k: v.detach().clone().requires_grad_(True) for k, v in net.state_dict().items()}
    loss = _torch_loss(start, rates, data, 6, 4, 1, 2)  # iteration 0 uses batch 1: times 0..3
    loss_first = _torch_loss(start, rates, data, 0, 4, 1, 2)
    loss_first.backward()
    ref = {}
    for k, v in start.items():
        g = v.grad.numpy()
        ref[k] = v.detach().numpy() - lr * g / (np.abs(g) + 1e-8)  # Adam's first step
    for k in ref:
        if k != "lin_xr2phi.weight":
            ref[k] = _soft(ref[k], lr * lam1)
    W = ref["lin_xr2phi.weight"]
    W[:, 4:] = _soft(W[:, 4:], lr * lam1)
    groups = np.array([np.linalg.norm(W[:, :2]), np.linalg.norm(W[:, 2:4])])
    t2 = groups.mean()  # one group falls under the threshold, the other shrinks by it
    lam2 = t2 / lr
    factor = np.repeat(np.maximum(groups - t2, 0) / np.maximum(groups, 1e-8), 2)
    W[:, :4] = W[:, :4] * factor

    net2, lossVec = train(net, data, lambda1=lam1, lambda2=lam2, lr=lr)
    assert net2 is net
    got = params_np(net)
    for k in ref:
        np.testing.assert_allclose(got[k], ref[k], rtol=0, atol=1e-12, err_msg=k)
    assert np.count_nonzero(got["lin_xr2phi.weight"][:, :4][:, groups.argmin() * 2:][:, :2]) == 0
    assert abs(np.linalg.norm(W[:, :4]) - (groups.max() - t2)) < 1e-12
    pen1 = lam1 * sum(np.abs(v).sum() for k, v in ref.items() if k != "lin_xr2phi.weight")
    pen1 += lam1 * np.abs(W[:, 4:]).sum()
    pen2 = lam2 * np.linalg.norm(W[:, :4], axis=0).sum()  # a sum over single columns
    assert lossVec.dtype == torch.float32 and lossVec.shape == (1, 2)
    np.testing.assert_allclose(lossVec[0, 0].item(), loss_first.item(), rtol=1e-6)
    np.testing.assert_allclose(lossVec[0, 1].item(), loss_first.item() + pen1 + pen2, rtol=1e-6)
    assert loss.item() != loss_first.item()


def _run(data, capture=True, **kw):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        _, lossVec = train(make_net(), data, **kw)
    return lossVec.numpy(), out.getvalue().splitlines()


DATA = torch.randn(4, 12, dtype=torch.float64, generator=torch.Generator().manual_seed(5))


@pytest.mark.parametrize(
    "kw, rows, ran, progress_epochs",
    [
        (dict(max_iter=0), 0, 0, []),
        (dict(max_iter=14, stoppingThresh=1e9), 14, 10, []),
        (dict(max_iter=14, stoppingThresh=1e9, verbose=1, numBatches=1), 14, 10, list(range(1, 10))),
        (dict(max_iter=6, verbose=1, numBatches=2), 6, 6, [2, 4]),
        (dict(max_iter=3, verbose=-1, numBatches=1), 3, 3, []),
    ],
)
def test_loop_schedule(kw, rows, ran, progress_epochs):
    lossVec, lines = _run(DATA, **kw)
    assert lossVec.shape == (rows, 2)
    assert np.all(lossVec[:ran, 0] > 0) and np.all(lossVec[ran:] == 0)
    np.testing.assert_array_equal(lossVec[:, 1], lossVec[:, 0])  # no penalty with both lambdas 0
    progress = [ln for ln in lines if ln.startswith("Predicted Node = 1 \t epoch = ")]
    assert [int(ln.split("epoch = ")[1].split(" ")[0]) for ln in progress] == progress_epochs
    elapsed = [ln for ln in lines if ln.startswith("Elapsed time (1) = ")]
    # the iteration the stopping rule ends prints no elapsed-time line
    assert len(elapsed) == len(progress) - (1 if ran == 10 and progress_epochs else 0)
    for ln in progress:
        assert " \t lr = " in ln and " \t Training loss = " in ln and " \t Delta = " in ln


class _StartSpy(MultiscaleRecurrence):
    """Records the time index (channel 0 holds t) of the first step after each reset."""

    def reset_recurrent_stats(self):
        super().reset_recurrent_stats()
        self.fresh = True

    def forward(self, x_t):
        if getattr(self, "fresh", False):
            self.starts.append(int(x_t[0].item()))
            self.fresh = False
        return super().forward(x_t)


@pytest.mark.parametrize(
    "stagger, blk, expected",
    [(0, 4, {0, 40}), (1, 40, {0, 40}), (1, 10, set(range(30)) | set(range(40, 70)))],
)
def test_block_starts(stagger, blk, expected):
    torch.manual_seed(0)
    net = _StartSpy(2, 1, 2, 2, 2, 2, [0.5], "cpu")
    net.starts = []
    data = torch.stack([torch.arange(80, dtype=torch.float64), torch.zeros(80, dtype=torch.float64)])
    np.random.seed(0)
    train(net, data, numBatches=2, batchSize=40, blk_size=blk, predictedIdx=0, num_features=1,
          max_iter=400 if stagger and blk == 10 else 4, staggerTrainWin=stagger)
    assert set(net.starts) == expected

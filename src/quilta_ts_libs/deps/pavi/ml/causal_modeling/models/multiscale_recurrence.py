"""
SRU algorithm model definition and training
"""

try:
    import torch
    import torch.nn as nn
    import torch.nn.functional as F
except ImportError as exc:  # pragma: no cover - depends on the installation
    raise ImportError(
        "the recurrent-unit networks need PyTorch: install the extra 'quilta_ts_libs[torch]'"
    ) from exc
import logging
import numpy as np
import math
import time
from copy import deepcopy

# Lower bound of a group norm in the divisor of the group shrinkage.
_GROUP_NORM_FLOOR = 1e-8

# Iterations between two progress records of a training (INFO, whatever ``verbose``).
_LOG_EVERY = 100

_logger = logging.getLogger(__name__)


class MultiscaleRecurrence(nn.Module):
    def __init__(
        self,
        n_inp_channels,
        n_out_channels,
        dim_iid_stats,
        dim_rec_stats,
        dim_rec_stats_feedback,
        dim_final_stats,
        A,
        device,
    ):
        super().__init__()
        self.type = "multiscale_recurrence"
        self.n_inp_channels = n_inp_channels
        self.n_out_channels = n_out_channels
        self.dim_iid_stats = dim_iid_stats
        self.dim_rec_stats = dim_rec_stats
        self.dim_final_stats = dim_final_stats
        self.dim_rec_stats_feedback = dim_rec_stats_feedback
        self.numScales = len(A)

        # One block of dim_iid_stats copies per rate; rates are held at single precision.
        mask = [rate for rate in A for _ in range(dim_iid_stats)]
        self.A_mask = (
            torch.tensor(mask, dtype=torch.float32)
            .reshape(1, self.numScales * dim_iid_stats)
            .double()
            .requires_grad_(False)
            .to(device)
        )

        def grad_zeros(*shape):
            return torch.zeros(*shape, device=device, requires_grad=True).double()

        self.phi_t = grad_zeros(dim_iid_stats, 1)
        self.phi_tile = grad_zeros(self.numScales * dim_iid_stats, 1)
        self.r_t = grad_zeros(dim_rec_stats_feedback, 1)
        self.o_t = grad_zeros(dim_final_stats, 1)
        self.y_t = grad_zeros(n_out_channels, 1)
        self.u_t = grad_zeros(1, self.numScales * dim_rec_stats)
        self.u_t_prev = torch.zeros(1, self.numScales * dim_rec_stats, device=device).double()

        rec = self.numScales * dim_rec_stats
        self.lin_xr2phi = nn.Linear(
            n_inp_channels + dim_rec_stats_feedback, dim_iid_stats, dtype=torch.float64
        )
        self.lin_r = nn.Linear(rec, dim_rec_stats_feedback, dtype=torch.float64)
        self.lin_o = nn.Linear(rec, dim_final_stats, dtype=torch.float64)
        self.lin_y = nn.Linear(dim_final_stats, n_out_channels, dtype=torch.float64)

        self.numParams = (
            (n_inp_channels + dim_rec_stats_feedback) * dim_iid_stats
            + rec * dim_rec_stats_feedback
            + rec * dim_final_stats
            + dim_final_stats * n_out_channels
            + dim_iid_stats
            + dim_rec_stats_feedback
            + dim_final_stats
            + n_out_channels
        )

    def forward(self, x_t):
        # lin_r keeps its input for the weight gradient; u_t_prev's data is rebound below, so
        # it gets a copy of the current state, not the tensor whose data changes.
        self.r_t = F.elu(self.lin_r(self.u_t_prev.clone()))
        self.phi_t = F.elu(self.lin_xr2phi(torch.cat((x_t, torch.flatten(self.r_t)))))
        self.phi_tile = self.phi_t.repeat(1, self.numScales)
        self.u_t = torch.mul(self.A_mask, self.u_t_prev) + torch.mul(
            1 - self.A_mask, self.phi_tile
        )
        # The next step reads these values without a gradient path into this one.
        self.u_t_prev.data = self.u_t.data
        self.o_t = F.elu(self.lin_o(self.u_t))
        self.y_t = self.lin_y(self.o_t)
        return self.y_t

    def reset_recurrent_stats(self):
        self.u_t_prev.data.fill_(0)


def _layer_params(model):
    return (
        model.lin_xr2phi.weight,
        model.lin_xr2phi.bias,
        model.lin_r.weight,
        model.lin_r.bias,
        model.lin_o.weight,
        model.lin_o.bias,
        model.lin_y.weight,
        model.lin_y.bias,
    )


def train_MultiscaleRecurrence(
    model,
    trainingData,
    device,
    numBatches,
    batchSize,
    blk_size,
    predictedIdx,
    num_features,
    max_iter,
    lambda1,
    lambda2,
    lr,
    lr_gamma,
    lr_update_gap,
    staggerTrainWin,
    stoppingThresh,
    verbose,
):
    """Proximal training of one network to predict node ``predictedIdx`` one step ahead.

    Each iteration runs the network over one block of one batch, takes an Adam step on the
    summed squared error, then soft-thresholds every parameter but the input-weight block
    (threshold ``lambda1 * lr``) and shrinks the input-weight block by node groups (threshold
    ``lambda2 * lr``). Returns ``(model, lossVec)``, ``lossVec`` holding per iteration the fit
    error and the total with both penalties.
    """
    stoppingCntr = 0
    stoppingCntrThr = 10
    n = trainingData.shape[0]
    num_nodes = int(n / num_features)
    grouped = num_nodes * num_features

    params = _layer_params(model)
    (
        lin_xr2phi_weight,
        lin_xr2phi_bias,
        lin_r_weight,
        lin_r_bias,
        lin_o_weight,
        lin_o_bias,
        lin_y_weight,
        lin_y_bias,
    ) = snapshot = tuple(deepcopy(p.data) for p in params)

    lossVec = torch.zeros(max_iter, 2).to(device)
    mseLoss = nn.MSELoss(reduction="sum")
    optimizer = torch.optim.Adam(model.parameters(), lr=lr)
    scheduler = torch.optim.lr_scheduler.StepLR(optimizer, step_size=lr_update_gap, gamma=lr_gamma)

    batchCntr = 0
    trainingLoss = 0
    fitErr = 0
    optimizer.zero_grad()

    t1 = lambda1 * lr
    t2 = lambda2 * lr
    target_lo = predictedIdx * num_features
    target_hi = target_lo + num_features
    W = model.lin_xr2phi.weight
    # Parameters thresholded element-wise, after the feedback block of the first layer.
    elementwise = params[1:]
    # Order in which the parameter change is summed.
    delta_pairs = (
        (model.lin_y.weight, lin_y_weight),
        (model.lin_y.bias, lin_y_bias),
        (model.lin_xr2phi.weight, lin_xr2phi_weight),
        (model.lin_xr2phi.bias, lin_xr2phi_bias),
        (model.lin_o.weight, lin_o_weight),
        (model.lin_o.bias, lin_o_bias),
        (model.lin_r.weight, lin_r_weight),
        (model.lin_r.bias, lin_r_bias),
    )

    for epoch in range(max_iter):
        start1 = time.time()
        with torch.no_grad():
            for snap, p in zip(snapshot, params):
                snap.copy_(p)

        printEpoch = 0
        batchCntr = batchCntr + 1
        if batchCntr == numBatches + 1:
            batchCntr = 1
            trainingLoss = 0
            fitErr = 0
            if verbose > 0:
                printEpoch = 1

        if staggerTrainWin == 0:
            offset = 0
        else:
            offset = math.floor(np.random.uniform() * (batchSize - blk_size))
        start_time = (batchCntr - 1) * batchSize + offset
        stop_time = start_time + blk_size - 1

        optimizer.zero_grad()
        model.reset_recurrent_stats()
        loss = 0
        for tt in range(start_time, stop_time):
            model.forward(trainingData[:, tt])
            smooth_loss = (1 / (blk_size - 1)) * mseLoss(
                torch.flatten(model.y_t), trainingData[target_lo:target_hi, tt + 1]
            )
            loss = loss + smooth_loss

        loss.backward()
        lossVec[epoch, 0] = loss.item()
        optimizer.step()
        optimizer.zero_grad()

        with torch.no_grad():
            W[:, n:] = F.softshrink(W[:, n:], t1)
            for p in elementwise:
                p.copy_(F.softshrink(p, t1))

            inpWgtMtx = W[:, :n]
            l2normTensor = torch.linalg.vector_norm(inpWgtMtx, dim=0)
            if num_nodes > 0:
                node_norms = torch.linalg.vector_norm(
                    inpWgtMtx[:, :grouped].reshape(-1, num_nodes, num_features), dim=(0, 2)
                )
                l2normTensor[:grouped] = node_norms.repeat_interleave(num_features)
            factor = F.softshrink(l2normTensor, t2) / torch.clamp(
                l2normTensor, min=_GROUP_NORM_FLOOR
            )
            W[:, :n] = inpWgtMtx * factor

            l1 = torch.linalg.vector_norm
            loss1 = lambda1 * (
                l1(model.lin_y.weight, ord=1)
                + l1(model.lin_y.bias, ord=1)
                + l1(W[:, n:], ord=1)
                + l1(model.lin_xr2phi.bias, ord=1)
                + l1(model.lin_o.weight, ord=1)
                + l1(model.lin_o.bias, ord=1)
                + l1(model.lin_r.weight, ord=1)
                + l1(model.lin_r.bias, ord=1)
            )
            lossVec[epoch, 1] += loss1
            loss2 = lambda2 * torch.sum(torch.linalg.vector_norm(W[:, :n], dim=0))
            lossVec[epoch, 1] += loss2

        optimizer.zero_grad()
        scheduler.step()

        lossVec[epoch, 1] += lossVec[epoch, 0]
        trainingLoss = trainingLoss + lossVec[epoch, 1]
        fitErr = fitErr + lossVec[epoch, 0]

        with torch.no_grad():
            paramDelta = 0
            for p, snap in delta_pairs:
                paramDelta = paramDelta + mseLoss(p, snap)
            paramDelta = float(paramDelta)

        if printEpoch == 1:
            print(
                "Predicted Node = %d \t epoch = %d \t lr = %.4f \t Training loss = %.4f"
                " \t Fit error = %.4f \t Delta = %.6f"
                % (
                    int(predictedIdx),
                    epoch,
                    optimizer.param_groups[0]["lr"],
                    float(trainingLoss),
                    float(fitErr),
                    paramDelta,
                )
            )

        if (epoch + 1) % _LOG_EVERY == 0:
            _logger.info("node %d: iteration %d of %d, block fit error %.4g, parameter change %.3g",
                         int(predictedIdx), epoch + 1, max_iter, float(lossVec[epoch, 0]), paramDelta)

        if paramDelta < stoppingThresh:
            stoppingCntr = stoppingCntr + 1
            if stoppingCntr == stoppingCntrThr:
                _logger.info("node %d: parameters settled, training stopped after %d iterations",
                             int(predictedIdx), epoch + 1)
                break
        else:
            stoppingCntr = 0

        if printEpoch == 1:
            print("Elapsed time (1) = % s seconds" % (time.time() - start1))

    return model, lossVec

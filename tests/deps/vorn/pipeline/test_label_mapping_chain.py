"""TransformedTarget beside scikit-learn's TransformedTargetRegressor on the same steps."""

import numpy as np
import pytest
from numpy.testing import assert_allclose
from sklearn.base import clone
from sklearn.compose import TransformedTargetRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import QuantileTransformer, StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.label_mapping_chain import TransformedTarget

RNG = np.random.default_rng(7)
X = RNG.normal(size=(60, 3))
Y_BASE = np.exp(0.3 * X @ np.array([[1.0, -0.5], [0.5, 0.2], [-0.3, 1.0]]))  # positive targets

TARGETS = {
    "1-D": Y_BASE[:, 0],
    "one column": Y_BASE[:, :1],
    "two columns": Y_BASE,
}
TRANSFORMS = {
    "transformer": dict(transformer=StandardScaler()),
    "functions": dict(func=np.log, inverse_func=np.exp),
    "inverse only": dict(inverse_func=np.exp, check_inverse=False),
    "none": dict(),
    "quantile": dict(transformer=QuantileTransformer(n_quantiles=20)),
}


def steps():
    return [("scale", StandardScaler()), ("model", LinearRegression())]


@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("transform", TRANSFORMS)
def test_predictions_equal_scikit_learn(target, transform):
    y = TARGETS[target]
    settings = TRANSFORMS[transform]
    ours = TransformedTarget(steps(), **settings).fit(X, y)
    if "inverse_func" in settings and "func" not in settings:
        # scikit-learn asks for the identity to be spelled out
        settings = dict(settings, func=lambda values: values)
    reference = TransformedTargetRegressor(Pipeline(steps()), **settings).fit(X, y)
    predicted = ours.predict(X)
    assert predicted.shape == y.shape
    assert_allclose(predicted, reference.predict(X), rtol=1e-10, atol=1e-12)
    assert ours._training_dim == y.ndim
    # the steps saw a 1-D target whenever the transformed target has one column
    assert ours.named_steps["model"].coef_.ndim == (1 if y.ndim == 1 or y.shape[1] == 1 else 2)


def test_given_transformer_stays_unfitted_and_refits_are_fresh():
    scaler = StandardScaler()
    model = TransformedTarget(steps(), transformer=scaler).fit(X, TARGETS["1-D"])
    assert not hasattr(scaler, "mean_") and model.transformer_ is not scaler
    first = model.transformer_
    model.fit(X, TARGETS["two columns"])
    assert model.transformer_ is not first and model._training_dim == 2
    assert clone(model).get_params()["transformer"] is not scaler


def test_inherited_score_works_on_the_transformed_scale():
    y = TARGETS["1-D"]
    model = TransformedTarget(steps(), func=np.log, inverse_func=np.exp).fit(X, y)
    final = model.named_steps["model"]
    assert model.score(X, y) == pytest.approx(final.score(StandardScaler().fit_transform(X), y))


@pytest.mark.parametrize(
    "settings, message",
    [
        (
            dict(transformer=StandardScaler(), func=np.log),
            "'transformer' and functions 'func'/'inverse_func' cannot both be set.",
        ),
        (dict(transformer=StandardScaler(), inverse_func=np.exp), "'transformer' and functions"),
        (dict(func=np.log), "When 'func' is provided, 'inverse_func' must also be provided"),
    ],
)
def test_configuration_errors_before_any_step_is_fitted(settings, message):
    model = TransformedTarget(steps(), **settings)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        model.fit(X, TARGETS["1-D"])
    assert not hasattr(model.named_steps["model"], "coef_")


@pytest.mark.parametrize(
    "bad", [np.r_[np.nan, np.ones(59)], np.r_[np.inf, np.ones(59)], np.array(["a"] * 60)]
)
def test_bad_targets_and_unfitted_predict(bad):
    with pytest.raises(ValueError):
        TransformedTarget(steps()).fit(X, bad)
    with pytest.raises(NotFittedError):
        TransformedTarget(steps()).predict(X)


def test_keyword_only_settings_and_fit_params():
    with pytest.raises(TypeError):
        TransformedTarget(steps(), StandardScaler())
    y = TARGETS["1-D"]
    weights = np.linspace(0.1, 2.0, len(y))
    ours = TransformedTarget(steps(), func=np.log, inverse_func=np.exp)
    ours.fit(X, y, model__sample_weight=weights)
    reference = LinearRegression().fit(
        StandardScaler().fit_transform(X), np.log(y), sample_weight=weights
    )
    assert_allclose(ours.named_steps["model"].coef_, reference.coef_, rtol=1e-10)

"""A scikit-learn pipeline fitted on a transformed target, its predictions mapped back."""

from sklearn.base import clone
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer
from sklearn.utils.validation import check_array, check_is_fitted


class TransformedTarget(Pipeline):
    """Pipeline whose steps are fitted on a transformed target.

    The target transformation is a `transformer` (cloned at every fit; the object given is
    never fitted) or the functions `func` and `inverse_func` wrapped in a
    ``FunctionTransformer``; with neither, the target is only validated and reshaped. `predict`
    maps the steps' predictions back with the fitted transformation (`transformer_`). Every
    other pipeline operation (`score`, `transform`, ...) is the plain `Pipeline` one and works
    on the transformed scale.

    Parameters
    ----------
    steps : list of (name, estimator)
    transformer : estimator with fit, transform and inverse_transform, default None
    func, inverse_func : callable, default None
        Applied to the two-dimensional target, respectively to the predictions.
    check_inverse : bool, default True
        Handed to the ``FunctionTransformer`` of `func` and `inverse_func`.
    memory, verbose : as for `Pipeline`.
    """

    def __init__(
        self,
        steps,
        *,
        transformer=None,
        func=None,
        inverse_func=None,
        check_inverse=True,
        memory=None,
        verbose=False,
    ):
        self.transformer = transformer
        self.func = func
        self.inverse_func = inverse_func
        self.check_inverse = check_inverse
        super().__init__(steps, memory=memory, verbose=verbose)

    def _pre_fit(self, y):
        """Build `transformer_` and fit it on the two-dimensional target `y`."""
        functions_set = self.func is not None or self.inverse_func is not None
        if self.transformer is not None and functions_set:
            raise ValueError(
                "'transformer' and functions 'func'/'inverse_func' cannot both be set."
            )
        if self.transformer is not None:
            self.transformer_ = clone(self.transformer)
        else:
            if self.func is not None and self.inverse_func is None:
                raise ValueError("When 'func' is provided, 'inverse_func' must also be provided")
            self.transformer_ = FunctionTransformer(
                func=self.func,
                inverse_func=self.inverse_func,
                validate=True,
                check_inverse=self.check_inverse,
            )
        self.transformer_.fit(y)

    def fit(self, X, y, **fit_params):
        """Fit the steps on `X` and the transformed `y`; return the pipeline.

        Parameters
        ----------
        X : array-like of shape (rows, features)
        y : array-like of shape (rows,) or (rows, targets)
            Finite numeric targets; a one-dimensional target is transformed as one column.
        **fit_params
            Passed to the pipeline's `fit` (``<step>__<param>`` keys).

        Raises
        ------
        ValueError
            When both `transformer` and `func`/`inverse_func` are set, when `func` comes
            without `inverse_func`, or when `y` holds missing or infinite values.
        """
        y = check_array(
            y,
            accept_sparse=False,
            ensure_all_finite=True,
            ensure_2d=False,
            dtype="numeric",
            allow_nd=True,
        )
        self._training_dim = y.ndim
        y_2d = y.reshape(-1, 1) if y.ndim == 1 else y
        self._pre_fit(y_2d)
        y_trans = self.transformer_.transform(y_2d)
        if y_trans.ndim == 2 and y_trans.shape[1] == 1:
            y_trans = y_trans.squeeze(axis=1)
        super().fit(X, y_trans, **fit_params)
        return self

    def predict(self, X, **predict_params):
        """Predictions of the steps for `X`, mapped back to the scale of the fitted target.

        Returns an array of shape (rows,) when the target was one-dimensional, else
        (rows, targets). Raises ``NotFittedError`` before `fit`.
        """
        check_is_fitted(self)
        pred = super().predict(X, **predict_params)
        if pred.ndim == 1:
            pred_trans = self.transformer_.inverse_transform(pred.reshape(-1, 1))
        else:
            pred_trans = self.transformer_.inverse_transform(pred)
        if self._training_dim == 1 and pred_trans.ndim == 2 and pred_trans.shape[1] == 1:
            pred_trans = pred_trans.squeeze(axis=1)
        return pred_trans

"""A reconstruction model for the anomaly pipelines' tests that needs no TensorFlow."""
from sklearn.decomposition import PCA


class PCAEcho:
    """A real reconstruction model: windows projected on their main axes and back."""

    def __init__(self, n_components=2):
        self.n_components = n_components

    def fit(self, X, y=None):
        self.pca_ = PCA(n_components=self.n_components, random_state=0).fit(X)
        return self

    def predict(self, X):
        return self.pca_.inverse_transform(self.pca_.transform(X))

    def get_params(self, deep=True):
        return {"n_components": self.n_components}

    def set_params(self, **params):
        return self

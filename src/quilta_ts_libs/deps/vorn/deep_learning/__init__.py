"""Small Keras networks wrapped as scikit-learn estimators (scikeras): forecasting regressors
(`regressor`) and window encoder-decoders (`autoencoder`). Loading either module loads Keras and
TensorFlow; nothing here is imported by the package itself."""

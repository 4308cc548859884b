"""Cross-validation of imputers: cell-masking splitters and the driver that scores them."""

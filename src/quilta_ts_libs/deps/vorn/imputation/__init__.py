"""Imputation: the cell-masking splitters and the driver that cross-validates imputers, and the
imputers of the library's imputation package."""

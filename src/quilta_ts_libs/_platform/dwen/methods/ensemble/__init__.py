"""Tree-ensemble forecasters."""

"""Parts of the block framework whose interfaces may still change."""

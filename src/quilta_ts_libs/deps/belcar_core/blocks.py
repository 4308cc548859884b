"""Saving of a block's module directory."""

from .module import ModuleSaver


class BlockSaver(ModuleSaver):
    """`ModuleSaver` for one block: its "config.yml" names the block (`block_id`: the block's own
    `block_id` attribute, else the id it was declared under, `MODULE_ID`, else its class name).

    As for every module saver, the directory is written beside its place and moved there when
    complete: a save that fails or is killed leaves what was there before as it was."""

    def __init__(self, block, model_path, library_name, library_version):
        super().__init__(model_path, library_name, library_version)
        self.block = block
        self.config["block_id"] = (
            getattr(block, "block_id", None) or getattr(block, "MODULE_ID", None) or type(block).__name__
        )

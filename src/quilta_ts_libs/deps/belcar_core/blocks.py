"""Saving of a block's module directory."""

from .module import ModuleSaver


class BlockSaver(ModuleSaver):
    """`ModuleSaver` for one block: its "config.yml" names the block (`block_id`: the block's own
    `block_id` attribute, else the id it was declared under, `MODULE_ID`, else its class name).

    As for every module saver, a save that fails removes only what it added to the directory:
    files that were there before stay."""

    def __init__(self, block, model_path, library_name, library_version):
        super().__init__(model_path, library_name, library_version)
        self.block = block
        self.config["block_id"] = (
            getattr(block, "block_id", None) or getattr(block, "MODULE_ID", None) or type(block).__name__
        )

"""cross language classes of the engine facade."""

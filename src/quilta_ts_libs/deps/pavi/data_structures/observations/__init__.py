"""observations classes of the engine facade."""

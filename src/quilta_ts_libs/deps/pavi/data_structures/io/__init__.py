"""io classes of the engine facade."""

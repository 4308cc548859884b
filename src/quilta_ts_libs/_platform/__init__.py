"""Our own layers of the outside frameworks that parts of the library plug into."""

// The explorer page loads lazily from the route table; it offers nothing to the other areas.

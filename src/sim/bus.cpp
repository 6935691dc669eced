// Filled by the simulated bus.

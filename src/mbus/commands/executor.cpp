// Filled by the executor.

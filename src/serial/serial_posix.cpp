// Filled by the serial layer.

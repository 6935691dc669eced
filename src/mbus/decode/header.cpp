// Filled by the decoder.

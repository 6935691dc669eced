// Filled by the command-line tool.

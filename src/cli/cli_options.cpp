// Command-line options of clipweave-cli.

// Anchor source for libraries built from whole archives.

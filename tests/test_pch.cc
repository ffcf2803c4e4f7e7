// Nothing of its own: the precompiled GoogleTest headers the test programs share.

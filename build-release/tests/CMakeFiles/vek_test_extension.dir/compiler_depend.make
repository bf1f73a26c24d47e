# Empty compiler generated dependencies file for vek_test_extension.
# This may be replaced when dependencies are built.

# Empty dependencies file for vek_handles.
# This may be replaced when dependencies are built.

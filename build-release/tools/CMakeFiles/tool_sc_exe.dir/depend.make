# Empty dependencies file for tool_sc_exe.
# This may be replaced when dependencies are built.

# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for vek_handles_layer_check.

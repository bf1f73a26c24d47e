# Empty dependencies file for bench_tick_scale.
# This may be replaced when dependencies are built.

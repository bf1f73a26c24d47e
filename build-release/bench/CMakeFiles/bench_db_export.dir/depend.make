# Empty dependencies file for bench_db_export.
# This may be replaced when dependencies are built.

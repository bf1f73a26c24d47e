file(REMOVE_RECURSE
  "CMakeFiles/bench_db_export.dir/db_export.cpp.o"
  "CMakeFiles/bench_db_export.dir/db_export.cpp.o.d"
  "bench_db_export"
  "bench_db_export.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bench_db_export.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

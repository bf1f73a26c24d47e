file(REMOVE_RECURSE
  "CMakeFiles/bench_tick_scale.dir/tick_scale.cpp.o"
  "CMakeFiles/bench_tick_scale.dir/tick_scale.cpp.o.d"
  "bench_tick_scale"
  "bench_tick_scale.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bench_tick_scale.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

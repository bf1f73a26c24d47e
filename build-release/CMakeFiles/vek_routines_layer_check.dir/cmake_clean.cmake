file(REMOVE_RECURSE
  "CMakeFiles/vek_routines_layer_check.dir/layer_check.cpp.o"
  "CMakeFiles/vek_routines_layer_check.dir/layer_check.cpp.o.d"
  "vek_routines_layer_check"
  "vek_routines_layer_check.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vek_routines_layer_check.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

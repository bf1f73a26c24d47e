file(REMOVE_RECURSE
  "../bin/vekwatch"
  "../bin/vekwatch.pdb"
  "CMakeFiles/tool_vekwatch.dir/vekwatch.cpp.o"
  "CMakeFiles/tool_vekwatch.dir/vekwatch.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tool_vekwatch.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

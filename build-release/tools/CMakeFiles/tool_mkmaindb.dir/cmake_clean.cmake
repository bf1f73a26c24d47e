file(REMOVE_RECURSE
  "../bin/mkmaindb"
  "../bin/mkmaindb.pdb"
  "CMakeFiles/tool_mkmaindb.dir/mkmaindb.cpp.o"
  "CMakeFiles/tool_mkmaindb.dir/mkmaindb.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tool_mkmaindb.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

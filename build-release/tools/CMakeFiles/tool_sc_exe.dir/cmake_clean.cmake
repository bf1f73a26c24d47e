file(REMOVE_RECURSE
  "../bin/sc.exe"
  "../bin/sc.exe.pdb"
  "CMakeFiles/tool_sc_exe.dir/sc.exe.cpp.o"
  "CMakeFiles/tool_sc_exe.dir/sc.exe.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tool_sc_exe.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

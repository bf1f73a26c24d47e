file(REMOVE_RECURSE
  "../bin/VEKService"
  "../bin/VEKService.pdb"
  "CMakeFiles/VEKService.dir/VEKService.cpp.o"
  "CMakeFiles/VEKService.dir/VEKService.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/VEKService.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

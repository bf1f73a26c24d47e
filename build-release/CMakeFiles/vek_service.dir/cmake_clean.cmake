file(REMOVE_RECURSE
  "CMakeFiles/vek_service.dir/service/VEKServMain.cpp.o"
  "CMakeFiles/vek_service.dir/service/VEKServMain.cpp.o.d"
  "CMakeFiles/vek_service.dir/service/VEKServTick.cpp.o"
  "CMakeFiles/vek_service.dir/service/VEKServTick.cpp.o.d"
  "CMakeFiles/vek_service.dir/service/dmATAM.cpp.o"
  "CMakeFiles/vek_service.dir/service/dmATAM.cpp.o.d"
  "libvek_service.a"
  "libvek_service.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vek_service.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

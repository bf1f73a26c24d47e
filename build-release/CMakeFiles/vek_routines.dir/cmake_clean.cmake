file(REMOVE_RECURSE
  "CMakeFiles/vek_routines.dir/service/AppDirs.cpp.o"
  "CMakeFiles/vek_routines.dir/service/AppDirs.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/Delays.cpp.o"
  "CMakeFiles/vek_routines.dir/service/Delays.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/Logs.cpp.o"
  "CMakeFiles/vek_routines.dir/service/Logs.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/ServiceLog.cpp.o"
  "CMakeFiles/vek_routines.dir/service/ServiceLog.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/ShareUnit.cpp.o"
  "CMakeFiles/vek_routines.dir/service/ShareUnit.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/VEKDMUnit.cpp.o"
  "CMakeFiles/vek_routines.dir/service/VEKDMUnit.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/VEKPelSQL.cpp.o"
  "CMakeFiles/vek_routines.dir/service/VEKPelSQL.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/VEKPelUnit.cpp.o"
  "CMakeFiles/vek_routines.dir/service/VEKPelUnit.cpp.o.d"
  "CMakeFiles/vek_routines.dir/service/VEKServTasks.cpp.o"
  "CMakeFiles/vek_routines.dir/service/VEKServTasks.cpp.o.d"
  "libvek_routines.a"
  "libvek_routines.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vek_routines.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

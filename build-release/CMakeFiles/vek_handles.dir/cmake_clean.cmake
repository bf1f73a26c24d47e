file(REMOVE_RECURSE
  "CMakeFiles/vek_handles.dir/handles/DataHandles.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/DataHandles.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/FTPDataHandle.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/FTPDataHandle.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/FileDataHandle.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/FileDataHandle.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/ObjectProperties.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/ObjectProperties.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/SybaseDataHandle.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/SybaseDataHandle.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/SybaseDecoderLoad.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/SybaseDecoderLoad.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/SybaseExport.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/SybaseExport.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/SybaseLastExport.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/SybaseLastExport.cpp.o.d"
  "CMakeFiles/vek_handles.dir/handles/SybaseTableImport.cpp.o"
  "CMakeFiles/vek_handles.dir/handles/SybaseTableImport.cpp.o.d"
  "libvek_handles.a"
  "libvek_handles.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vek_handles.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

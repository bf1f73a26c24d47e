file(REMOVE_RECURSE
  "CMakeFiles/vek_ftp.dir/ftp/DMFtpClientUnit.cpp.o"
  "CMakeFiles/vek_ftp.dir/ftp/DMFtpClientUnit.cpp.o.d"
  "CMakeFiles/vek_ftp.dir/ftp/FtpLimits.cpp.o"
  "CMakeFiles/vek_ftp.dir/ftp/FtpLimits.cpp.o.d"
  "CMakeFiles/vek_ftp.dir/ftp/GraphNodes.cpp.o"
  "CMakeFiles/vek_ftp.dir/ftp/GraphNodes.cpp.o.d"
  "CMakeFiles/vek_ftp.dir/ftp/NetFtp.cpp.o"
  "CMakeFiles/vek_ftp.dir/ftp/NetFtp.cpp.o.d"
  "CMakeFiles/vek_ftp.dir/ftp/NetFtpListing.cpp.o"
  "CMakeFiles/vek_ftp.dir/ftp/NetFtpListing.cpp.o.d"
  "libvek_ftp.a"
  "libvek_ftp.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vek_ftp.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

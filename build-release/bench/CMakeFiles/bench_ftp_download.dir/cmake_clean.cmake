file(REMOVE_RECURSE
  "CMakeFiles/bench_ftp_download.dir/ftp_download.cpp.o"
  "CMakeFiles/bench_ftp_download.dir/ftp_download.cpp.o.d"
  "bench_ftp_download"
  "bench_ftp_download.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bench_ftp_download.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()

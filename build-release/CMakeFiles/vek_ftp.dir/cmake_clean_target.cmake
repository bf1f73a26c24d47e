file(REMOVE_RECURSE
  "libvek_ftp.a"
)

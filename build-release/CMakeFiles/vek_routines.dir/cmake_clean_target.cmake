file(REMOVE_RECURSE
  "libvek_routines.a"
)

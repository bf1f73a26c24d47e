file(REMOVE_RECURSE
  "libvek_platform.a"
)

file(REMOVE_RECURSE
  "libvek_service.a"
)

file(REMOVE_RECURSE
  "libvek_handles.a"
)

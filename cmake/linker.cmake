# mold links the large test programs many times faster than the default linker and in
# far less memory; scripts/setup installs it, and a machine without it links as before.
find_program(BM_MOLD mold)
if(BM_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# mold links the large test programs many times faster than the default linker and in
# far less memory; scripts/setup installs it, and a machine without it links as before.
find_program(BM_MOLD mold)
if(BM_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
# Start-up code (.text.startup: the constructors of every file's globals) in one place
# rather than beside each file's other code, so that starting a program touches a few
# pages of its code instead of one page group per file.
add_link_options(-Wl,-z,keep-text-section-prefix)

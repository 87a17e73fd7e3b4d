# Links of the large test programs take gigabytes each, several more under the sanitizers:
# as many at once as there are cores can run the machine out of memory, and the kernel then
# kills the linker. Links share a pool sized from the memory this machine has.
set(BM_LINK_MEMORY_MIB 2048 CACHE STRING "Memory one link may take, which sizes the pool of parallel links")
cmake_host_system_information(RESULT _bm_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _bm_links "${_bm_memory_mib} / ${BM_LINK_MEMORY_MIB}")
if(_bm_links LESS 1)
  set(_bm_links 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS bm_link=${_bm_links})
set(CMAKE_JOB_POOL_LINK bm_link)

# ccache keyed on paths relative to the checkout, so a fresh clone elsewhere hits
# the cache an earlier build filled. Precompiled headers need the sloppiness below.
find_program(BM_CCACHE ccache)
if(BM_CCACHE)
  set(_bm_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_NOHASHDIR=1
      ${BM_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_bm_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_bm_launcher})
endif()

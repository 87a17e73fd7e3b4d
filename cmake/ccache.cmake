# ccache keyed on paths relative to the checkout, so a fresh clone elsewhere hits
# the cache an earlier build filled.
find_program(BM_CCACHE ccache)
if(BM_CCACHE)
  set(_bm_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
      CCACHE_NOHASHDIR=1
      # Room for every tree at once (debug, release, sanitizer, fuzz), so the CI run that
      # follows a developer's builds on the same machine finds them all.
      CCACHE_MAXSIZE=40G
      ${BM_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_bm_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_bm_launcher})
endif()

# Unity builds: each target compiles its sources in batches, so the heavy headers (JSON,
# fmt, the standard library) are read and their templates made once per batch rather than
# once per file. They stand in for precompiled headers, whose output differs on every
# build and so kept ccache from ever reusing an object in another clone or tree.
option(BM_UNITY "Compile each target's sources in batches" ON)
set(BM_UNITY_BATCH 8 CACHE STRING "Sources in one unity batch")
if(BM_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${BM_UNITY_BATCH})
endif()

# Every target below DIR, into OUT.
function(bm_targets_below dir out)
  get_property(mine DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    bm_targets_below(${sub} theirs)
    list(APPEND mine ${theirs})
  endforeach()
  set(${out} ${mine} PARENT_SCOPE)
endfunction()

# The sources listed in cmake/unity-alone.txt compile on their own: a file-local name of
# theirs is also declared by a file their batch would join. Called once every target exists.
function(bm_apply_unity_alone)
  if(NOT BM_UNITY)
    return()
  endif()
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-alone.txt lines REGEX "^[^#]")
  set(alone)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND alone ${CMAKE_SOURCE_DIR}/${line})
  endforeach()
  bm_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      if(path IN_LIST alone)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

add_library(bm_warnings INTERFACE)
target_compile_options(bm_warnings INTERFACE -Wall -Wextra)
# Paths in __FILE__ relative to the checkout keep objects identical across clones.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

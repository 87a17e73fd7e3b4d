#pragma once
#include <cstdint>
#include <filesystem>

namespace bm::system {

struct TreeRemoval {
  std::uint64_t freed = 0;  // allocated blocks of 512 bytes of the removed files
  bool partial = false;     // something could not be removed
};

// Removes the folder and everything below it, depth first, never following a link (a
// link goes as a file); a file that will not go is retried once with write permission
// added, and each folder is removed once it is empty.
TreeRemoval remove_tree(const std::filesystem::path& folder);

}  // namespace bm::system

#pragma once
#include <string>
#include <string_view>

namespace bm::system {

// "." components dropped and ".." applied, lexically (the disk is never asked).
std::string normalize_path(std::string_view path);

}  // namespace bm::system

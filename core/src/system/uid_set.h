#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bm::system {

// IMAP UID-set texts for the UIDs: zeros dropped, sorted, runs written "first:last",
// joined with ","; a new text starts before one would pass 2000 bytes. None for no UID.
std::vector<std::string> uid_set_chunks(std::vector<std::uint32_t> uids);

}  // namespace bm::system

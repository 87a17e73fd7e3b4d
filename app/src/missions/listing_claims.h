// Keeps two threads from building the same sidebar listing at once: a thread builds a
// listing only while it holds the listing's claim.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::app::missions {

// Holds its key in the process's in-flight set; the key leaves the set when the claim ends.
class ListingClaim {
 public:
  explicit ListingClaim(std::string key) : m_key(std::move(key)) {}
  ~ListingClaim();
  ListingClaim(ListingClaim&& other) noexcept;
  ListingClaim(const ListingClaim&) = delete;
  ListingClaim& operator=(const ListingClaim&) = delete;
  ListingClaim& operator=(ListingClaim&&) = delete;
  const std::string& key() const { return m_key; }

 private:
  std::string m_key;
  bool m_active = true;
};

// The claim, or nothing when another thread builds that listing now.
std::optional<ListingClaim> claim_listing_key(std::string_view key);

}  // namespace bm::app::missions

/*
 * Keeps a process-wide set of listing keys being built: claim_listing_key adds a key, and
 * destroying the claim removes it.
 */
#include "missions/listing_claims.h"

#include <mutex>
#include <optional>
#include <set>

namespace bm::app::missions {

namespace {

struct InFlightListings {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;  // guarded by mutex
};
InFlightListings& in_flight() {
  static InFlightListings listings;
  return listings;
}

}  // namespace

ListingClaim::~ListingClaim() {
  // Tested before locking, because claim_listing_key destroys a moved-from claim while still
  // holding this mutex.
  if (!m_active) return;
  std::lock_guard lock(in_flight().mutex);
  in_flight().keys.erase(m_key);
}

ListingClaim::ListingClaim(ListingClaim&& other) noexcept : m_key(std::move(other.m_key)), m_active(other.m_active) {
  other.m_active = false;
}

std::optional<ListingClaim> claim_listing_key(std::string_view key) {
  std::lock_guard lock(in_flight().mutex);
  // emplace reports false for a key already in the set.
  if (!in_flight().keys.emplace(key).second) return std::nullopt;
  return ListingClaim(std::string(key));
}

}  // namespace bm::app::missions

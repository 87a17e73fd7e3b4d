#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::mission {

// Keeps two threads of this process from starting the same mission of the same hub at
// once. A thread that holds a key may take it again; dropping the last claim frees it.
class StartClaim {
 public:
  explicit StartClaim(std::string key) : m_key(std::move(key)) {}
  ~StartClaim();
  StartClaim(StartClaim&& other) noexcept : m_key(std::move(other.m_key)) { other.m_key.clear(); }
  StartClaim& operator=(StartClaim&&) = delete;
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  const std::string& key() const { return m_key; }

 private:
  friend void release_start(StartClaim& claim);
  std::string m_key;
};

// "<hub folder>|<mission id>".
std::string start_key(const std::filesystem::path& hub_folder, std::int64_t mission_id);
// None when another thread holds the key.
std::optional<StartClaim> claim_start(const std::filesystem::path& hub_folder, std::int64_t mission_id);
// Gives up one hold of the calling thread; a claim it does not hold is ignored.
void release_start(StartClaim& claim);
bool start_claimed_elsewhere(const std::filesystem::path& hub_folder, std::int64_t mission_id);

// The missions whose worktree is being opened right now, by the same key. Taking waits
// (logging once) while another opener holds the key.
void take_worktree_claim(const std::string& key, std::int64_t mission_id);
void release_worktree_claim(const std::string& key);

}  // namespace bm::mission

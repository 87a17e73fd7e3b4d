// Each caller's helper records saved in the data folder after every change, so that
// after a restart the caller's agent_wait still finds them.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/helper_registry.h"

namespace bm::agent {

struct SavedHelper {
  std::uint32_t id = 0;
  std::string name;
  std::string engine;
  std::string status;
  std::string result;
  std::uint32_t pid = 0;
  std::uint64_t seconds = 0;
  std::uint64_t at = 0;
  bool operator==(const SavedHelper&) const = default;
};

// `<data>/helpers-state/<16 hex of FNV-1a of the normalised caller key>.json`.
std::filesystem::path helpers_state_path(const std::filesystem::path& data, std::string_view caller);
// Writes the caller's records (or removes the file when it has none).
void save_helpers_state(std::string_view caller);
// The same for a table the caller already holds the registry's lock over (the read-back
// at a restart); takes no other lock.
void save_helpers_table(std::string_view caller, const HelperTable& table);
// The saved helpers of a caller; the error is why the file could not be read. A
// missing file reads as none.
[[nodiscard]] std::expected<std::vector<SavedHelper>, std::string> read_helpers_state(const std::filesystem::path& data,
                                                                                      std::string_view caller);

}  // namespace bm::agent

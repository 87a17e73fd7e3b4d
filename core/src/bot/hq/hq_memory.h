#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// What the Zoderiz UD remembers about the user: one list for the whole data folder,
// `hqs/.memory.json`, oldest first, at most 100 memos after any change.
struct Memo {
  std::int64_t id = 0;
  std::int64_t at = 0;  // milliseconds since 1970
  std::string text;     // single-spaced, at most 500 characters
  bool operator==(const Memo&) const = default;
};

inline constexpr std::size_t kMaxMemos = 100;
inline constexpr std::size_t kMemoChars = 500;

// The memos in file order; a missing or unreadable file is an empty memory.
std::vector<Memo> read_hq_memos(const std::filesystem::path& data);
// Replaces the file; the caller holds the HQ state lock.
[[nodiscard]] std::expected<void, std::string> write_hq_memos(const std::filesystem::path& data,
                                                              const std::vector<Memo>& memos);
// The memo now in memory: the new one, or the stored one the text repeats.
[[nodiscard]] std::expected<Memo, std::string> remember_hq_memo(const std::filesystem::path& data,
                                                                std::string_view text);
// The memo that was removed.
[[nodiscard]] std::expected<Memo, std::string> forget_hq_memo(const std::filesystem::path& data, std::int64_t id);

}  // namespace bm::bot

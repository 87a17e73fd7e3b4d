/*
 * Keeps the user's memos as one JSON array in a hidden file and adds or removes single entries.
 * Remembering and forgetting follow the same path: take the HQ state lock, read the whole list,
 * change it in memory and write it all back. The lock has to span the read and the write, or a
 * change made in between would be lost. Reading turns every failure into an empty list, while
 * writing hands a message to the caller.
 */
#include "bot/hq/hq_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "bot/hq/hq_order.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using system::JsonReader;
template <typename T>
using Result = std::expected<T, std::string>;

fs::path memory_path(const fs::path& data) { return data / "hqs" / ".memory.json"; }

// A memo as an object of exactly "id", "at" and "text" (others skipped), or [id, at, text].
Result<Memo> read_memo(JsonReader& reader) {
  Memo memo;
  // In the array form the position gives the meaning, so a missing or an extra value is an error
  // and not a default.
  if (reader.peek() == '[') {
    BM_TRY(reader.begin_array());
    bool more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a memo lacks its id"));
    memo.id = BM_TRY(reader.read_i64());
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a memo lacks its time"));
    memo.at = BM_TRY(reader.read_i64());
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a memo lacks its text"));
    memo.text = BM_TRY(reader.read_string());
    more = BM_TRY(reader.next_element());
    if (more) return std::unexpected(reader.error("a memo has more than three values"));
    return memo;
  }
  // Flags, not values, show which keys were met: an id of 0 or an empty text could not be told
  // from a key that is absent.
  bool seen[3] = {};
  BM_TRY(reader.begin_object());
  while (true) {
    std::optional<std::string_view> key = BM_TRY(reader.next_key());
    if (!key) break;
    int slot = *key == "id" ? 0 : *key == "at" ? 1 : *key == "text" ? 2 : -1;
    if (slot < 0) {
      BM_TRY(reader.skip_value());
      continue;
    }
    if (seen[slot]) return std::unexpected(reader.error("a memo names a key twice"));
    seen[slot] = true;
    if (slot == 0) {
      memo.id = BM_TRY(reader.read_i64());
    } else if (slot == 1) {
      memo.at = BM_TRY(reader.read_i64());
    } else {
      memo.text = BM_TRY(reader.read_string());
    }
  }
  if (!seen[0] || !seen[1] || !seen[2]) return std::unexpected(reader.error("a memo lacks a key"));
  return memo;
}

Result<std::vector<Memo>> parse_memos(std::string_view text) {
  JsonReader reader(text);
  std::vector<Memo> memos = BM_TRY(system::read_array_of(reader, read_memo));
  // Anything after the closing bracket makes the whole text invalid.
  BM_TRY(reader.expect_end());
  return memos;
}

// Two memos count as the same when they differ only in case or outer blanks.
std::string memo_key(std::string_view text) { return system::to_lower(system::trim(text)); }

}  // namespace

std::vector<Memo> read_hq_memos(const fs::path& data) {
  auto bytes = system::posix::read_file(memory_path(data));
  if (!bytes) return {};
  auto memos = parse_memos(*bytes);
  return memos ? std::move(*memos) : std::vector<Memo>{};
}

std::expected<void, std::string> write_hq_memos(const fs::path& data, const std::vector<Memo>& memos) {
  system::JsonWriter out;
  out.begin_array();
  for (const auto& memo : memos) {
    out.begin_object();
    out.key("id");
    out.integer(memo.id);
    out.key("at");
    out.integer(memo.at);
    out.key("text");
    out.string(memo.text);
    out.end_object();
  }
  out.end_array();
  // A folder that cannot be made needs no report here, because the write below then fails and
  // gives the reason.
  std::error_code ignored;
  fs::create_directories(data / "hqs", ignored);
  auto target = memory_path(data);
  auto written = system::write_file_atomic(
      target, out.text(), {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(target)});
  if (!written) return std::unexpected(fmt::format("The memory was not saved: {}", written.error().text()));
  return {};
}

std::expected<Memo, std::string> remember_hq_memo(const fs::path& data, std::string_view text) {
  std::string spaced = system::collapse_white_space(text);
  if (spaced.empty()) return std::unexpected(std::string("There is nothing to remember."));
  // Cut before the comparison, so that a long text given twice matches its shortened stored form.
  spaced = std::string(system::utf8_first_chars(spaced, kMemoChars));
  auto lock = lock_hq_state(data);
  auto memos = read_hq_memos(data);
  std::string key = memo_key(spaced);
  for (const auto& memo : memos)
    if (memo_key(memo.text) == key) return memo;
  // One above the highest id in the list, which keeps ids unique among the stored memos: 3 and 7
  // give 8, and an empty list gives 1.
  std::int64_t next = 1;
  for (const auto& memo : memos) next = std::max(next, memo.id + 1);
  // A clock set before 1970 is stored as 0, not as a negative time.
  Memo memo{next, std::max<std::int64_t>(system::unix_time_ms(), 0), spaced};
  memos.push_back(memo);
  // The list is oldest first, so the surplus goes from the front: with 101 memos the first is
  // dropped and the new one stays.
  if (memos.size() > kMaxMemos) memos.erase(memos.begin(), memos.end() - kMaxMemos);
  BM_TRY(write_hq_memos(data, memos));
  system::log_line("hq", fmt::format("memory {} kept ({} chars, {} in memory)", memo.id,
                                     system::utf8_char_count(memo.text), memos.size()));
  return memo;
}

std::expected<Memo, std::string> forget_hq_memo(const fs::path& data, std::int64_t id) {
  auto lock = lock_hq_state(data);
  auto memos = read_hq_memos(data);
  auto found = std::find_if(memos.begin(), memos.end(), [&](const Memo& memo) { return memo.id == id; });
  if (found == memos.end()) return std::unexpected(fmt::format("There is no memory {}.", id));
  // Copied before the erase, which invalidates `found`.
  Memo removed = *found;
  memos.erase(found);
  // A failed write returns here, so neither the log line nor the removed memo claims a change that
  // did not reach the file.
  BM_TRY(write_hq_memos(data, memos));
  system::log_line("hq", fmt::format("memory {} forgotten ({} left)", id, memos.size()));
  return removed;
}

}  // namespace bm::bot

/*
 * Lists a hub's channels and works out their unread counts from append-only style logs, where a
 * message is identified by the byte offset just past its line. The read mark is an offset of the
 * same kind, so comparing it with a file's length tells whether anything is new. Rows start from
 * the channel summaries, and only channels with bytes past the mark are counted, through a
 * process-wide cache behind a mutex. Counting recent messages is a separate path that reads
 * backwards from the end in growing windows and checks each line more strictly.
 */
#include "project/channel_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "hub/channel_post.h"
#include "hub/hub_paths.h"
#include "project/cache_sweeps.h"
#include "project/shared_reads.h"
#include "project/sidebar_clock.h"
#include "system/log.h"
#include "system/text.h"
#include "hub/channel_post.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGeneral = "general";
constexpr std::string_view kSuffix = ".jsonl";
constexpr std::uint64_t kMostUnread = 100;
// Bound on kept counts. A new key arriving at 512 entries first drops the 256 oldest, leaving 257
// once it is stored.
constexpr std::size_t kMostCounts = 512;

// A mark that is missing, not an integer or negative becomes 0, which makes the whole log count as
// unread rather than hiding messages.
std::uint64_t mark_of(const Json& marks, const std::string& name) {
  auto it = marks.find(name);
  if (it == marks.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  std::int64_t value = it->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// "Me" or "나", alone or followed by " →" and more.
bool is_self_name(std::string_view author) {
  for (std::string_view self : {"Me", "나"}) {
    if (author == self) return true;
    // The arrow must follow the name directly, so "Me → Codex" matches but "Meg → Codex" does not.
    if (author.starts_with(self) && author.substr(self.size()).starts_with(" →")) return true;
  }
  return false;
}

bool flag(const Json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_boolean() && it->get<bool>();
}

// The number is the id of the message replied to, comparable with Message::id. Negative or
// non-integer values count as no reply.
std::optional<std::uint64_t> reply_to(const Json& line) {
  auto it = line.find("r");
  if (it == line.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

struct Message {
  // Byte offset just past the message's line feed. Two lines of 10 and 20 bytes at the start of a
  // file get the ids 11 and 32.
  std::uint64_t id;
  Json line;
};

// Up to `most` complete messages whose id lies after `after`; a last line without its
// line feed is still being written and is left alone.
std::vector<Message> messages_after(const fs::path& file, std::uint64_t after, std::uint64_t most) {
  std::vector<Message> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::string text;
  std::uint64_t offset = 0;
  // Reads from the start of the file even when the mark lies far in, because ids come from adding
  // up line lengths.
  while (out.size() < most && std::getline(in, text)) {
    if (in.eof()) break;  // no line feed
    // Counted before any line is skipped, so blank and malformed lines still move the ids of those
    // after them. The extra 1 is the line feed that getline removes.
    offset += text.size() + 1;
    // A message whose id equals the mark has already been read, hence the inclusive comparison.
    if (offset <= after || system::trim_ascii_space(text).empty()) continue;
    // Parsing without exceptions gives a discarded value on bad input, which the object test below
    // rejects.
    Json line = Json::parse(text, nullptr, false);
    if (!line.is_object() || !line.contains("a") || !line["a"].is_string()) continue;
    out.push_back({offset, std::move(line)});
  }
  return out;
}

// A kept count holds only for the modification time, size and read mark it was made with; a change
// in one of them forces a recount. The storing time plays no part in that and only orders entries
// for the sweep.
struct UnreadEntry {
  std::optional<StampTime> modified;
  std::uint64_t size = 0;
  std::chrono::steady_clock::time_point stored_at;
  std::uint64_t seen = 0;
  std::uint64_t unread = 0;
};

struct UnreadCache {
  std::mutex mutex;
  std::unordered_map<std::string, UnreadEntry> entries;  // guarded by mutex
};

UnreadCache& unread_cache() {
  static UnreadCache cache;
  return cache;
}

std::uint64_t millis_of(const StampTime& time) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Keeps the multiplication from overflowing. At exactly kMax / 1000 seconds the product still
  // fits, but the added milliseconds can pass kMax, which the minimum below catches.
  if (time.seconds > kMax / 1000) return kMax;
  return std::min(kMax, time.seconds * 1000 + time.nanos / 1'000'000);
}

// Null counts as absent, so an optional field passes when it is null or has the type asked for.
bool optional_of(const Json& value, bool (Json::*is_type)() const) { return value.is_null() || (value.*is_type)(); }

bool string_list(const Json& value) {
  if (value.is_null()) return true;
  if (!value.is_array()) return false;
  return std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

// The nine fields of a message, by position: author, text, time, notice, reply, choices,
// closes, withdraws, reason; the first three are required.
bool message_fields_valid(const std::array<const Json*, 9>& fields) {
  // Stands in for absent fields. Null fails the checks of the three required fields and passes
  // those of the optional ones, so one expression covers both cases.
  static const Json kNull;
  auto at = [&](std::size_t i) -> const Json& { return fields[i] ? *fields[i] : kNull; };
  return at(0).is_string() && at(1).is_string() && at(2).is_number() && optional_of(at(3), &Json::is_boolean) &&
         optional_of(at(4), &Json::is_number_unsigned) && string_list(at(5)) && optional_of(at(6), &Json::is_boolean) &&
         optional_of(at(7), &Json::is_boolean) && optional_of(at(8), &Json::is_string);
}

// A message line: an object with the one-letter keys (any order, none twice, others
// ignored) or an array of up to nine values in key order.
bool is_message_line(std::string_view bytes) {
  std::vector<JsonDuplicateKey> duplicates;
  auto value = parse_json(bytes, &duplicates);
  if (!value) return false;
  std::array<const Json*, 9> fields{};
  if (value->is_array()) {
    // Fewer than three values cannot hold the required fields, and more than nine would overrun
    // the array.
    if (value->size() < 3 || value->size() > 9) return false;
    for (std::size_t i = 0; i < value->size(); ++i) fields[i] = &(*value)[i];
    return message_fields_valid(fields);
  }
  if (!value->is_object()) return false;
  if (std::any_of(duplicates.begin(), duplicates.end(), [](const auto& dup) { return dup.path.empty(); })) return false;
  // The position of each letter is its index in the field array: "r" is at 4, the reply, and "w"
  // at 7, the withdrawal.
  constexpr std::string_view kKeys = "atdnrcvwy";
  // Only one-letter keys are looked up, so a key such as "author" is ignored instead of being
  // taken for "a".
  for (const auto& [key, item] : value->items())
    if (key.size() == 1)
      if (std::size_t i = kKeys.find(key[0]); i != std::string_view::npos) fields[i] = &item;
  return message_fields_valid(fields);
}

// The messages whose lines lie wholly in [start, end); a first line that begins before
// `start` is left out.
std::size_t count_window(const fs::path& hub_folder, const fs::path& file, std::ifstream& in, std::uint64_t start,
                         std::uint64_t end) {
  bool inside_line = false;
  // A stream left in a failed state would refuse to seek.
  in.clear();
  if (start > 0) {
    char before = 0;
    in.seekg(static_cast<std::streamoff>(start - 1));
    // The byte before the window tells whether it opens on a line boundary. After a line feed the
    // first line is whole and counts; after any other byte it is the tail of a longer line.
    if (in.get(before)) inside_line = before != '\n';
    in.clear();
  }
  std::string bytes(end - start, '\0');
  in.seekg(static_cast<std::streamoff>(start));
  // The read must fill the window. If the file has become shorter since its size was taken,
  // nothing is counted.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return 0;
  std::size_t count = 0;
  std::size_t begin = 0;
  // Only text ended by a line feed is looked at, so an unfinished last line is not counted.
  for (std::size_t feed = bytes.find('\n'); feed != std::string::npos; feed = bytes.find('\n', begin)) {
    std::string_view line(bytes.data() + begin, feed - begin);
    begin = feed + 1;
    // The exchange clears the mark as it reads it, so at most the first line is dropped as
    // partial.
    if (std::exchange(inside_line, false) || line.empty()) continue;
    if (is_message_line(line)) {
      ++count;
      continue;
    }
    system::log_line("hub", fmt::format("skipped a message that is not valid JSON in {} of {} (ends at byte {})",
                                        system::utf8_lossy(file.filename().native()),
                                        system::utf8_lossy(hub_folder.filename().native()), start + begin));
  }
  return count;
}

}  // namespace

std::vector<std::string> list_channels(const fs::path& hub_folder) {
  std::vector<std::string> names;
  for (auto& summary : channel_summaries(hub_folder)) names.push_back(std::move(summary.name));
  return names;
}

std::size_t recent_channel_message_count(const fs::path& hub_folder, std::string_view channel, std::size_t limit) {
  auto file = hub::channel_file(hub_folder, channel);
  if (!file) return 0;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return 0;
  std::error_code ec;
  std::uint64_t size = fs::file_size(*file, ec);
  if (ec) return 0;
  constexpr std::uint64_t kMostWindow = std::uint64_t{1} << 62;
  // A limit of 20 starts with 20480 bytes and goes on to 81920. Capping the limit before
  // multiplying keeps the product at or below 2^62.
  std::uint64_t window = limit == 0 ? 1024 : std::min<std::uint64_t>(limit, kMostWindow / 1024) * 1024;
  while (true) {
    std::size_t count = count_window(hub_folder, *file, in, size > window ? size - window : 0, size);
    // A window can hold more messages than asked for, hence the minimum. Stopping at kMostWindow
    // also keeps the fourfold step below from wrapping, since a smaller window times four stays
    // under 2^64.
    if (count >= limit || window >= size || window == kMostWindow) return std::min(count, limit);
    window = std::min(window * 4, kMostWindow);
  }
}

std::vector<ChannelSummary> channel_summaries(const fs::path& hub_folder) {
  Json marks = hub::read_seen_marks(hub_folder);
  // Made up front so that "general" is listed even when the channels folder is missing or holds no
  // file for it.
  ChannelSummary general{std::string(kGeneral), std::nullopt, 0, 0};
  std::vector<ChannelSummary> others;
  std::error_code ec;
  // The error code form ends the loop instead of throwing, so an unreadable folder gives the
  // channels found so far.
  for (fs::directory_iterator it(hub_folder / hub::kChannelsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    // The size test also drops a file named just ".jsonl", which would give an empty channel name.
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    ChannelSummary summary;
    summary.name = file.substr(0, file.size() - kSuffix.size());
    if (auto stamp = sidebar_file_stamp(it->path())) {
      summary.last_at = stamp->modified;
      summary.size = stamp->size;
    }
    if (summary.name == kGeneral) {
      general.last_at = summary.last_at;
      general.size = summary.size;
      continue;
    }
    // A file whose stamp could not be read keeps size 0, so a direct channel is left out in that
    // case too.
    if (summary.name.starts_with('@') && summary.size == 0) continue;
    others.push_back(std::move(summary));
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<ChannelSummary> all;
  all.reserve(others.size() + 1);
  all.push_back(std::move(general));
  for (auto& summary : others) all.push_back(std::move(summary));
  for (auto& summary : all) summary.seen = mark_of(marks, summary.name);
  return all;
}

std::uint64_t count_unread(const fs::path& hub_folder, std::string_view channel, std::uint64_t seen,
                           std::uint64_t size) {
  if (seen >= size) return 0;
  // Channel names come from the folder listing; one that would leave it is never read.
  if (channel.empty() || channel.find('/') != std::string_view::npos || channel == "." || channel == "..") return 0;
  // The limit applies to the messages read, before the user's own and closed ones are taken out.
  auto messages = messages_after(hub_folder / hub::kChannelsFolder / (std::string(channel) + std::string(kSuffix)),
                                 seen, kMostUnread);
  // Gathered in a pass of its own because a closing reply comes after its question, which would
  // already have been counted. Say question 120 gets a notice and then the user's closing reply:
  // the question and the notice are dropped as closed, the reply as the user's own, and the count
  // is 0.
  std::set<std::uint64_t> closed;
  for (const auto& m : messages)
    if (flag(m.line, "w") || flag(m.line, "v"))
      if (auto question = reply_to(m.line)) closed.insert(*question);
  std::uint64_t count = 0;
  for (const auto& m : messages) {
    // The author is known to be a string here, since messages_after keeps no other lines.
    if (is_self_name(m.line["a"].get_ref<const std::string&>())) continue;
    if (flag(m.line, "w") || closed.contains(m.id)) continue;
    if (auto question = reply_to(m.line); flag(m.line, "n") && question && closed.contains(*question)) continue;
    ++count;
  }
  return count;
}

Json channel_row_to_json(const ChannelRow& row) {
  Json out = Json::object();
  out["name"] = row.name;
  out["unread"] = row.unread;
  out["updated"] = row.updated;
  return out;
}

std::vector<ChannelRow> channel_rows(const fs::path& hub_folder) {
  std::string hub_key = sidebar_path_key(hub_folder);
  auto& cache = unread_cache();
  std::vector<ChannelRow> rows;
  for (const auto& channel : channel_summaries(hub_folder)) {
    ChannelRow row{channel.name, 0, 0};
    if (channel.last_at && channel.size != 0) row.updated = millis_of(*channel.last_at);
    // A channel read to its end keeps 0 unread without a cache lookup or a file read.
    if (channel.seen < channel.size) {
      std::string key = hub_key + "/" + channel.name;
      std::optional<std::uint64_t> kept;
      {
        // The lock covers only the lookup and later the store, not the file read between them. Two
        // threads may therefore count the same channel at once, and the later store replaces the
        // earlier.
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end() && it->second.seen == channel.seen &&
            it->second.modified.has_value() == channel.last_at.has_value() &&
            (!channel.last_at || (*it->second.modified == *channel.last_at && it->second.size == channel.size)))
          kept = it->second.unread;
      }
      if (kept) {
        row.unread = *kept;
      } else {
        row.unread = count_unread(hub_folder, channel.name, channel.seen, channel.size);
        std::lock_guard lock(cache.mutex);
        // Replacing an existing entry does not grow the map, so only a new key can set off the
        // sweep.
        if (!cache.entries.contains(key) && cache.entries.size() >= kMostCounts)
          remove_older_half(cache.entries, [](const UnreadEntry& entry) { return entry.stored_at; });
        cache.entries[key] = UnreadEntry{channel.last_at, channel.size, sidebar_now(), channel.seen, row.unread};
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::size_t unread_cache_size() {
  auto& cache = unread_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

void clear_unread_cache_for_testing() {
  auto& cache = unread_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace bm::project

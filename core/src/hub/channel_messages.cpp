/*
 * Reads a channel's log by byte ranges and turns its lines into messages. A message's id is the
 * offset just past its line feed, so it also serves as the place to read on from. Loading and
 * single lookups go through read_window, which drops lines cut at either edge, and widen the
 * window fourfold when it yields too little. search_channel walks backwards in its own blocks and
 * filters the raw text before it decodes a line. Each call opens the log anew and keeps to the
 * size found then, so lines appended meanwhile wait for the next call.
 */
#include "hub/channel_messages.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>

#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"
#include "hub/channel_post.h"

namespace bm::hub {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kKiB = 1024;

// Null leaves out at its default and counts as fine; false means a value of another type, for
// which message_of drops the whole line.
bool optional_bool(const Json& value, bool& out) {
  if (value.is_null()) return true;
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// The nine fields of a line, from an object or an array in field order.
struct LineFields {
  const Json* a = nullptr;
  const Json* t = nullptr;
  const Json* d = nullptr;
  const Json* n = nullptr;
  const Json* r = nullptr;
  const Json* c = nullptr;
  const Json* v = nullptr;
  const Json* w = nullptr;
  const Json* y = nullptr;
};

// Author, text and time must be there with the right type. The other six may be missing or null,
// but a wrong type in one of them rejects the line rather than just that field.
std::optional<ChannelMessage> message_of(const LineFields& f, std::uint64_t id) {
  if (!f.a || !f.t || !f.d || !f.a->is_string() || !f.t->is_string() || !f.d->is_number()) return std::nullopt;
  ChannelMessage m;
  m.author = f.a->get<std::string>();
  m.text = f.t->get<std::string>();
  m.secs = f.d->get<double>();
  double ms = std::round(m.secs * 1000);
  // Casting a double outside the integer's range is undefined, so it is caught first: NaN becomes
  // 0, and anything from 9.2e18 up, a little below the limit of about 9.223e18, becomes the
  // largest value. The negative side mirrors this.
  if (std::isnan(ms))
    m.time = 0;
  else if (ms >= 9.2e18)
    m.time = std::numeric_limits<std::int64_t>::max();
  else if (ms <= -9.2e18)
    m.time = std::numeric_limits<std::int64_t>::min();
  else
    m.time = static_cast<std::int64_t>(ms);
  static const Json kNull;
  // Lets a field that is absent and one that is an explicit null take the same path below.
  auto get = [&](const Json* p) -> const Json& { return p ? *p : kNull; };
  if (!optional_bool(get(f.n), m.notice) || !optional_bool(get(f.v), m.v) || !optional_bool(get(f.w), m.withdraws))
    return std::nullopt;
  if (const Json& r = get(f.r); !r.is_null()) {
    // Only non-negative integers parse as unsigned, so a reply to -1 or 1.5 rejects the line.
    if (!r.is_number_unsigned()) return std::nullopt;
    m.reply_to = r.get<std::uint64_t>();
  }
  if (const Json& c = get(f.c); !c.is_null()) {
    if (!c.is_array()) return std::nullopt;
    std::vector<std::string> choices;
    for (const auto& item : c) {
      if (!item.is_string()) return std::nullopt;
      choices.push_back(item.get<std::string>());
    }
    m.choices = std::move(choices);
  }
  if (const Json& y = get(f.y); !y.is_null()) {
    if (!y.is_string()) return std::nullopt;
    m.reason = y.get<std::string>();
  }
  m.id = id;
  return m;
}

std::optional<ChannelMessage> decode_line(std::string_view line, std::uint64_t id) {
  // The parser would quietly keep one value of a repeated key, so the callback watches for them.
  // Depth 1 means the keys of the outermost object; repeats inside nested values do not count. The
  // final false makes a syntax error come back as a discarded value instead of an exception.
  bool repeated = false;
  std::set<std::string> seen;
  Json value = Json::parse(
      line,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
          repeated = true;
        return true;
      },
      false);
  if (repeated || value.is_discarded()) return std::nullopt;
  // The fields point into value, which therefore has to outlive the message_of call that copies
  // them.
  LineFields f;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      // Unknown keys are passed over, so a line with additional fields still decodes.
      if (key.size() != 1) continue;
      switch (key[0]) {
        case 'a': f.a = &it.value(); break;
        case 't': f.t = &it.value(); break;
        case 'd': f.d = &it.value(); break;
        case 'n': f.n = &it.value(); break;
        case 'r': f.r = &it.value(); break;
        case 'c': f.c = &it.value(); break;
        case 'v': f.v = &it.value(); break;
        case 'w': f.w = &it.value(); break;
        case 'y': f.y = &it.value(); break;
        default: break;
      }
    }
  } else if (value.is_array() && value.size() <= 9) {
    // Position decides the field in the array form: ["Ann","hi",5] sets a, t and d and leaves the
    // other six unset. The size check above keeps the index within this table.
    const Json* LineFields::*order[] = {&LineFields::a, &LineFields::t, &LineFields::d, &LineFields::n, &LineFields::r,
                                        &LineFields::c, &LineFields::v, &LineFields::w, &LineFields::y};
    for (std::size_t i = 0; i < value.size(); ++i) f.*order[i] = &value[i];
  } else {
    return std::nullopt;
  }
  return message_of(f, id);
}

// All or nothing: a short read is continued from where it stopped, and an error or the end of the
// file before `end` gives none. `end` must not be below `start`, as the difference is unsigned.
std::optional<std::string> read_range(int fd, std::uint64_t start, std::uint64_t end) {
  std::string bytes(end - start, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The messages whose lines lie wholly in [start, end), in file order.
std::vector<ChannelMessage> read_window(const fs::path& hub, const fs::path& file, int fd, std::uint64_t start,
                                        std::uint64_t end) {
  std::vector<ChannelMessage> out;
  if (end <= start) return out;
  bool partial_first = false;
  // The byte before the window tells whether its first line is whole. With "abcd\n" at the front
  // of the log, a window from 5 finds the line feed at 4 and keeps its first line; one from 3
  // finds "c" and skips to the next line.
  if (start > 0) {
    char before = 0;
    if (::pread(fd, &before, 1, static_cast<off_t>(start - 1)) == 1) partial_first = before != '\n';
  }
  auto bytes = read_range(fd, start, end);
  if (!bytes) return out;
  std::size_t at = 0;
  if (partial_first) {
    std::size_t lf = bytes->find('\n');
    if (lf == std::string::npos) return out;
    at = lf + 1;
  }
  while (at < bytes->size()) {
    std::size_t lf = bytes->find('\n', at);
    // Bytes after the last line feed are a line cut by the window or still being written, so they
    // are left out.
    if (lf == std::string::npos) break;
    std::string_view line(bytes->data() + at, lf - at);
    // The id is counted from the start of the log, not of the window: a window from 100 with the
    // line feed at index 24 gives 125.
    if (!line.empty())
      if (auto m = parse_channel_line(hub, file, line, start + lf + 1)) out.push_back(std::move(*m));
    at = lf + 1;
  }
  return out;
}

bool read_at_all(int fd, std::uint64_t start, std::uint64_t end, std::string& out) {
  auto bytes = read_range(fd, start, end);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

struct OpenLog {
  fs::path path;
  system::UniqueFd fd;
  std::uint64_t size = 0;
};

// The size is fixed here for the whole call. Seeking to the end does no harm to later reads,
// because pread takes its own offset.
std::optional<OpenLog> open_log(const fs::path& hub, std::string_view channel) {
  auto file = channel_file(hub, channel);
  if (!file) return std::nullopt;
  auto fd = system::posix::open(*file, O_RDONLY);
  if (!fd) return std::nullopt;
  off_t size = ::lseek(fd->get(), 0, SEEK_END);
  if (size < 0) return std::nullopt;
  return OpenLog{*file, std::move(*fd), static_cast<std::uint64_t>(size)};
}

}  // namespace

// Trimming only affects what is decoded. The id comes from the caller's offsets, so spaces around
// the JSON do not shift it.
std::optional<ChannelMessage> parse_channel_line(const fs::path& hub, const fs::path& log_file, std::string_view line,
                                                 std::uint64_t id) {
  auto message = decode_line(system::trim_ascii_space(line), id);
  if (!message)
    system::log_line("hub", fmt::format("skipped a message that is not valid JSON in {} of {} (ends at byte {})",
                                        system::utf8_lossy(log_file.filename().native()),
                                        system::utf8_lossy(hub.filename().native()), id));
  return message;
}

std::vector<ChannelMessage> load_channel_messages(const fs::path& hub, std::string_view channel, ChannelRead mode,
                                                  std::uint64_t offset, std::size_t limit) {
  std::vector<ChannelMessage> out;
  auto log = open_log(hub, channel);
  if (!log) return out;
  // Starts from a guess of 1 KiB a message, so a limit of 20 begins with 20 KiB. The minimum of 1
  // keeps the window from being zero, which the fourfold growth could never enlarge.
  std::uint64_t window = std::max<std::uint64_t>(limit, 1) * kKiB;
  if (mode == ChannelRead::after) {
    std::uint64_t at = offset;
    while (out.size() < limit && at < log->size) {
      std::uint64_t end = std::min(at + window, log->size);
      auto got = read_window(hub, log->path, log->fd.get(), at, end);
      for (auto& m : got) {
        if (out.size() >= limit) break;
        out.push_back(std::move(m));
      }
      // Going on from the last id makes a line cut by the window's end the first of the next
      // round. When nothing was decoded, the place stays and the window grows, so a line longer
      // than the window fits in the end.
      if (!got.empty())
        at = out.back().id;
      else
        window *= 4;
      if (end == log->size) break;
    }
    return out;
  }
  // Each round reads the larger tail afresh instead of adding to the previous one, until it holds
  // enough messages or covers the whole log.
  for (;;) {
    std::uint64_t start = log->size > window ? log->size - window : 0;
    out = read_window(hub, log->path, log->fd.get(), start, log->size);
    if (out.size() >= limit || window >= log->size) break;
    window *= 4;
  }
  // Dropping from the front keeps the newest messages and leaves them in file order.
  if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
  return out;
}

std::optional<ChannelMessage> read_message_at(const fs::path& hub, std::string_view channel, std::uint64_t position) {
  auto log = open_log(hub, channel);
  if (!log || position < 1) return std::nullopt;
  // A position inside a line is fine, since read_window ignores the unfinished end. With messages
  // ending at 50 and 90, position 70 gives the one ending at 50; a position past the end gives the
  // last message.
  const std::uint64_t end = std::min(position, log->size);
  for (std::uint64_t window = kKiB;; window *= 4) {
    std::uint64_t start = end > window ? end - window : 0;
    auto got = read_window(hub, log->path, log->fd.get(), start, end);
    if (!got.empty()) return std::move(got.back());
    // The window already reached the start of the log, so there is nothing earlier to find.
    if (window >= end) return std::nullopt;
  }
}

std::optional<ChannelMessage> find_channel_message(const fs::path& hub, std::string_view channel, std::uint64_t id) {
  auto message = read_message_at(hub, channel, id);
  // read_message_at settles for the nearest earlier message, so asking for 70 could return the
  // message with id 50; only an exact match counts.
  if (!message || message->id != id) return std::nullopt;
  return message;
}

namespace {

// Splits on ASCII white space after lowering: "  Fix  Build" gives "fix" and "build", and a blank
// query gives no words, which search_channel answers with no messages.
std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> words;
  std::string lowered = system::to_lower(query);
  std::size_t at = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (at < lowered.size()) {
    while (at < lowered.size() && space(lowered[at])) ++at;
    std::size_t end = at;
    while (end < lowered.size() && !space(lowered[end])) ++end;
    if (end > at) words.push_back(lowered.substr(at, end - at));
    at = end;
  }
  return words;
}

// Text whose ASCII lower case may differ from its Unicode lower case for the words:
// JSON escapes, the dotted capital I and the Kelvin sign.
bool needs_full_lowering(std::string_view text) {
  return text.find("\\u") != std::string_view::npos || text.find("\u0130") != std::string_view::npos ||
         text.find("\u212A") != std::string_view::npos;
}

bool holds_all(std::string_view haystack, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (haystack.find(w) == std::string_view::npos) return false;
  return true;
}

}  // namespace

std::vector<ChannelMessage> search_channel(const fs::path& hub, std::string_view channel, std::string_view query,
                                           std::size_t limit, std::uint64_t* bytes_read) {
  std::vector<ChannelMessage> found;
  std::uint64_t read = 0;
  std::vector<std::string> words = search_words(query);
  // Set before the early returns, so the caller's count is defined even when nothing is searched.
  if (bytes_read) *bytes_read = 0;
  if (words.empty() || limit == 0) return found;
  auto log = open_log(hub, channel);
  if (!log) return found;
  std::uint64_t end = log->size;
  std::string block;
  while (found.size() < limit && end > 0) {
    std::uint64_t window = 64 * kKiB;
    std::uint64_t start = 0;
    std::size_t skip = 0;
    // A block that starts inside the log may start inside a line, so its text up to the first line
    // feed is skipped. Without a line feed, or with one only as the last byte, the block holds no
    // line known to be whole and is read again four times as large: 64 KiB, then 256 KiB.
    for (;;) {
      start = end > window ? end - window : 0;
      if (!read_at_all(log->fd.get(), start, end, block)) return found;
      read += block.size();
      if (start == 0) break;
      std::size_t lf = block.find('\n');
      if (lf != std::string::npos && lf + 1 < block.size()) {
        skip = lf + 1;
        break;
      }
      window *= 4;
    }
    std::string_view part = std::string_view(block).substr(skip);
    std::uint64_t part_start = start + skip;
    // The lines below are cut from this copy with the offsets of part, so the lowering must keep
    // every byte in its place.
    std::string lowered = system::to_lower_ascii(part);
    // A coarse test that can spare the walk over the lines: a word missing from the whole block is
    // in none of its lines. Text that needs full lowering could hide a match here, so it goes
    // straight to the decoded comparison.
    if (needs_full_lowering(part) || holds_all(lowered, words)) {
      // line_end is the offset just past a line, and walking it down gives the newest first. For
      // "ab\ncd\n" it is 6, the line feed before is found at 2, the line is "cd", and the next
      // round starts at 3.
      std::size_t line_end = part.size();
      while (line_end > 0 && found.size() < limit) {
        std::size_t term = line_end - 1;
        // With term at 0 there is nothing before it, and term - 1 would wrap round to the largest
        // offset.
        std::size_t prev = term == 0 ? std::string_view::npos : part.rfind('\n', term - 1);
        std::size_t line_start = prev == std::string_view::npos ? 0 : prev + 1;
        // A last line without its line feed is still being written.
        if (part[term] == '\n') {
          std::string_view line = part.substr(line_start, term - line_start);
          std::string_view low = std::string_view(lowered).substr(line_start, line.size());
          if (!line.empty() && (needs_full_lowering(line) || holds_all(low, words))) {
            if (auto m = parse_channel_line(hub, log->path, line, part_start + line_end)) {
              // The raw line can match in a key or in a choice, so the words are checked again on
              // the decoded text and author. Each word may be in either of the two.
              std::string text = system::to_lower(m->text), author = system::to_lower(m->author);
              bool all = true;
              for (const auto& w : words)
                all = all && (text.find(w) != std::string::npos || author.find(w) != std::string::npos);
              if (all) found.push_back(std::move(*m));
            }
          }
        }
        line_end = line_start;
      }
    }
    // The next block ends where this one's first whole line began, so the skipped piece is read
    // there together with its beginning. Its bytes count twice in the total.
    end = part_start;
  }
  system::log_line("channel", fmt::format("searched #{} for {} word(s): {} found, {} bytes read", channel, words.size(),
                                          found.size(), read));
  if (bytes_read) *bytes_read = read;
  return found;
}

// No list stays no list, and an empty one passes as empty. The checks run on the trimmed choices,
// so "Yes " and "yes" clash, and the limit of 40 counts characters, not bytes.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> channel_choices_checked(
    const std::optional<std::vector<std::string>>& choices) {
  if (!choices) return std::nullopt;
  if (choices->size() > 4) return std::unexpected(fmt::format("At most {} choices; {} were given.", 4, choices->size()));
  std::vector<std::string> trimmed;
  for (const auto& c : *choices) trimmed.emplace_back(system::trim(c));
  for (const auto& c : trimmed)
    if (c.empty()) return std::unexpected(std::string("A choice is empty. Give each one the words its button shows."));
  for (const auto& c : trimmed)
    if (system::utf8_char_count(c) > 40)
      return std::unexpected(fmt::format("The choice \"{}...\" is over {} characters. Keep each to a few words.",
                                         system::utf8_first_chars(c, 40), 40));
  std::set<std::string> lowered;
  for (const auto& c : trimmed)
    if (!lowered.insert(system::to_lower(c)).second)
      return std::unexpected(std::string("Two choices are the same. Give each button its own answer."));
  return trimmed;
}

std::string_view channel_without_hash(std::string_view channel) {
  return channel.starts_with('#') ? channel.substr(1) : channel;
}

std::string channel_display_name(std::string_view channel) {
  if (channel.starts_with('@') || channel.starts_with('#')) return std::string(channel);
  return "#" + std::string(channel);
}

}  // namespace bm::hub

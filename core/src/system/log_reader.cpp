/*
 * Reads log files back into lines, messages and short reports for display. The tail readers share
 * one path: read_file_tail bounds what is loaded and repairs the text, for_each_line splits it,
 * and a filter picks lines to copy out. memory_log_near loads whole files instead, because the
 * wanted time may lie far before the tail. No state is kept between calls, so they need no order.
 * Where both app logs are read, the rotated one comes first, and a file that cannot be read adds
 * nothing.
 */
#include "system/log_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>

#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

// Lines end at a line feed, a carriage return before it dropped; a last line without
// one still counts.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  // Empty text gives no visit, and a final line feed adds no empty last line: "a\n\nb\n" visits
  // "a", "" and "b".
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The parsed views point into the local tail, so pick has to return an owned string; lines that do
// not parse never reach it.
template <typename Pick>
std::vector<std::string> select_lines(const fs::path& path, std::size_t max_bytes, std::size_t keep, Pick pick) {
  std::string tail = read_file_tail(path, max_bytes);
  std::vector<std::string> picked;
  for_each_line(tail, [&](std::string_view line) {
    if (auto parsed = parse_log_line(line))
      if (auto text = pick(*parsed, line)) picked.push_back(std::move(*text));
  });
  // Drops from the front, so with five picked and keep 2 the first three go. The size test also
  // keeps a huge keep such as kKeepAll out of the iterator arithmetic.
  if (picked.size() > keep) picked.erase(picked.begin(), picked.end() - static_cast<std::ptrdiff_t>(keep));
  return picked;
}

// A signed decimal with an optional leading sign, the whole text.
std::optional<std::int64_t> signed_number(std::string_view text) {
  // from_chars takes a minus sign but refuses a plus, so the plus is removed by hand.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end refuses text such as "12x"; a value beyond 64 bits arrives as an
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A run of blanks counts as one separator and blanks at either end give no empty field. The views
// point into the caller's text.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

// All or nothing: one invalid UTF-8 sequence rejects the whole file, where read_file_tail would
// replace it.
std::optional<std::string> read_whole_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string update_failure_log(const fs::path& data) {
  fs::path logs = data / "logs";
  std::vector<std::string> lines;
  for (const char* name : {"brindlemor.1.log", "brindlemor.log"}) {
    std::string tail = read_file_tail(logs / name, 262'144);
    for_each_line(tail, [&](std::string_view line) {
      std::string_view rest = line;
      // Skips date, time and pid: "<date> <time> 77 update: failed" leaves "update: failed". The
      // colon in the test below keeps longer tags such as "updater" out, and the whole line is
      // stored, not the rest.
      for (int field = 0; field < 3; ++field) {
        auto space = rest.find(' ');
        if (space == std::string_view::npos) return;
        rest.remove_prefix(space + 1);
      }
      if (rest.starts_with("update:")) lines.emplace_back(line);
    });
  }
  // Trimmed only after both files are read: 30 older and 25 newer lines lose the 15 oldest.
  if (lines.size() > 40) lines.erase(lines.begin(), lines.end() - 40);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  // The build log is taken unfiltered. Its trailing whitespace goes first, so a log of blanks
  // counts as empty and the result ends in a single line feed.
  std::string build = read_file_tail(logs / "update-build.log", 49'152);
  while (!build.empty() && is_space(build.back())) build.pop_back();
  if (!build.empty()) {
    if (!text.empty()) text += "\n\n";
    text += "--- update-build.log ---\n";
    text += build;
    text += '\n';
  } else if (!text.empty()) {
    text += '\n';
  }
  return text;
}

std::vector<std::string> memory_log_near(const fs::path& data, std::string_view date, std::string_view time) {
  auto colon = time.find(':');
  if (colon == std::string_view::npos) return {};
  // Seconds in the given time are ignored: both "14:05" and "14:05:30" give minute 5 and the
  // target 14 * 3600 + 5 * 60 = 50700.
  std::string_view minute_text = time.substr(colon + 1);
  minute_text = minute_text.substr(0, minute_text.find(':'));
  auto hour = signed_number(time.substr(0, colon));
  auto minute = signed_number(minute_text);
  if (!hour || !minute) return {};
  std::int64_t target = *hour * 3600 + *minute * 60;

  struct Kept {
    std::int64_t distance;
    std::int64_t seconds;
    // Counts kept lines across both files, so it is unique and settles ties.
    std::size_t order;
    std::string text;
  };
  std::vector<Kept> kept;
  std::size_t running = 0;
  constexpr std::string_view kMarker = " memory: ";
  for (const char* name : {"brindlemor.1.log", "brindlemor.log"}) {
    auto whole = read_whole_utf8(data / "logs" / name);
    if (!whole) continue;
    for_each_line(*whole, [&](std::string_view line) {
      // The first marker must follow exactly three fields. A line of another tag that only quotes
      // " memory: " in its message has more fields before it and is dropped.
      auto at = line.find(kMarker);
      if (at == std::string_view::npos) return;
      auto fields = fields_of(line.substr(0, at));
      if (fields.size() != 3) return;
      if (!std::all_of(fields[2].begin(), fields[2].end(), [](char c) { return c >= '0' && c <= '9'; })) return;
      // A suffix match, so a date given without its leading part also fits, and an empty one fits
      // every line.
      if (!fields[0].ends_with(date)) return;
      std::string_view clock = fields[1];
      auto c1 = clock.find(':');
      if (c1 == std::string_view::npos) return;
      auto c2 = clock.find(':', c1 + 1);
      if (c2 == std::string_view::npos) return;
      auto h = signed_number(clock.substr(0, c1));
      auto m = signed_number(clock.substr(c1 + 1, c2 - c1 - 1));
      auto sec = signed_number(clock.substr(c2 + 1));
      if (!h || !m || !sec) return;
      std::int64_t seconds = *h * 3600 + *m * 60 + *sec;
      // Both values are seconds of the day. For the target 50700, 14:15:00 is 600 away and kept,
      // 14:15:01 is 601 away and dropped.
      std::int64_t distance = seconds > target ? seconds - target : target - seconds;
      if (distance > 600) return;
      kept.push_back({distance, seconds, running++, std::string(clock) + " " + std::string(line.substr(at + kMarker.size()))});
    });
  }
  auto nearer = [](const Kept& a, const Kept& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.order < b.order;
  };
  // Selection by nearness has to come before the sort by time, or the earliest eight would win.
  // The size test guarantees that begin() + 8 exists for nth_element, which leaves the nearest
  // eight in front in no particular order.
  if (kept.size() > 8) {
    std::nth_element(kept.begin(), kept.begin() + 8, kept.end(), nearer);
    kept.resize(8);
  }
  std::sort(kept.begin(), kept.end(),
            [](const Kept& a, const Kept& b) { return a.seconds != b.seconds ? a.seconds < b.seconds : a.order < b.order; });
  std::vector<std::string> texts;
  for (auto& k : kept) texts.push_back(std::move(k.text));
  return texts;
}

std::string read_file_tail(const fs::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 on failure, so this covers that as well as an empty file.
  if (size <= 0) return {};
  bool cut = static_cast<std::uint64_t>(size) > max_bytes;
  std::streamoff start = cut ? size - static_cast<std::streamoff>(max_bytes) : 0;
  if (!in.seekg(start)) return {};
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The file may have shrunk since it was measured; only the bytes really read are kept. Reaching
  // the end early sets no bad bit, so such a short read still counts.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {};
  // A cut tail loses everything through its first line feed, even if the cut happened to fall on a
  // line start. This runs before the UTF-8 repair, so a character split by the cut goes with the
  // partial line.
  if (cut) {
    auto feed = bytes.find('\n');
    if (feed == std::string::npos) return {};
    bytes.erase(0, feed + 1);
  }
  return utf8_lossy(bytes);
}

std::optional<LogLine> parse_log_line(std::string_view line) {
  // The three leading fields are skipped by their blanks alone; their content is not checked.
  for (int field = 0; field < 3; ++field) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    line.remove_prefix(space + 1);
  }
  auto colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(0, colon);
  // The tag must be one word, so "a b: c" is refused, while "a:b: c" gives the tag "a:b" because
  // only a colon with a blank after it ends the tag.
  if (tag.empty() || tag.find(' ') != std::string_view::npos) return std::nullopt;
  return LogLine{tag, trim(line.substr(colon + 2))};
}

std::vector<std::string> log_messages_for_tag(const fs::path& path, std::string_view tag, std::size_t max_bytes,
                                              std::size_t keep) {
  return select_lines(path, max_bytes, keep,
                      [&](const LogLine& parsed, std::string_view) -> std::optional<std::string> {
                        if (parsed.tag != tag) return std::nullopt;
                        return std::string(parsed.message);
                      });
}

bool is_error_log_line(std::string_view tag, std::string_view message) {
  std::string lowered = to_lower_ascii(message);
  // Tested before the tag, so a panic counts whichever part of the program logged it.
  if (lowered.find("panicked at") != std::string::npos) return true;
  if (tag != "console" && tag != "webview" && tag != "ui") return false;
  // The shortest prefix tested below, "error", has five characters, so nothing shorter can match.
  if (lowered.size() < 5) return false;
  return lowered.starts_with("error") || lowered.starts_with("uncaught") || lowered.starts_with("unhandled");
}

// Unlike log_messages_for_tag, this returns the line with its date, time, pid and tag.
std::vector<std::string> log_error_lines(const fs::path& path, std::size_t max_bytes, std::size_t keep) {
  return select_lines(path, max_bytes, keep,
                      [](const LogLine& parsed, std::string_view line) -> std::optional<std::string> {
                        if (!is_error_log_line(parsed.tag, parsed.message)) return std::nullopt;
                        return std::string(line);
                      });
}

}  // namespace bm::system

#include "system/log_reader.h"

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
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

template <typename Pick>
std::vector<std::string> select_lines(const fs::path& path, std::size_t max_bytes, std::size_t keep, Pick pick) {
  std::string tail = read_file_tail(path, max_bytes);
  std::vector<std::string> picked;
  for_each_line(tail, [&](std::string_view line) {
    if (auto parsed = parse_log_line(line))
      if (auto text = pick(*parsed, line)) picked.push_back(std::move(*text));
  });
  if (picked.size() > keep) picked.erase(picked.begin(), picked.end() - static_cast<std::ptrdiff_t>(keep));
  return picked;
}

}  // namespace

std::string read_file_tail(const fs::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size <= 0) return {};
  bool cut = static_cast<std::uint64_t>(size) > max_bytes;
  std::streamoff start = cut ? size - static_cast<std::streamoff>(max_bytes) : 0;
  if (!in.seekg(start)) return {};
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {};
  if (cut) {
    auto feed = bytes.find('\n');
    if (feed == std::string::npos) return {};
    bytes.erase(0, feed + 1);
  }
  return utf8_lossy(bytes);
}

std::optional<LogLine> parse_log_line(std::string_view line) {
  for (int field = 0; field < 3; ++field) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    line.remove_prefix(space + 1);
  }
  auto colon = line.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(0, colon);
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
  if (lowered.find("panicked at") != std::string::npos) return true;
  if (tag != "console" && tag != "webview" && tag != "ui") return false;
  if (lowered.size() < 5) return false;
  return lowered.starts_with("error") || lowered.starts_with("uncaught") || lowered.starts_with("unhandled");
}

std::vector<std::string> log_error_lines(const fs::path& path, std::size_t max_bytes, std::size_t keep) {
  return select_lines(path, max_bytes, keep,
                      [](const LogLine& parsed, std::string_view line) -> std::optional<std::string> {
                        if (!is_error_log_line(parsed.tag, parsed.message)) return std::nullopt;
                        return std::string(line);
                      });
}

}  // namespace bm::system

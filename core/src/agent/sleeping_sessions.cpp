#include "agent/sleeping_sessions.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

void log(const std::string& line) { system::log_line("sleeping", line); }

std::string hex2(int value) { return fmt::format("{:02x}", value); }

std::optional<std::string> indexed_colour(int index) {
  if (index < 0 || index > 255) return std::nullopt;
  if (index < 16) return std::to_string(index);
  if (index < 232) {
    int n = index - 16;
    auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
    return "#" + hex2(level(n / 36)) + hex2(level(n / 6 % 6)) + hex2(level(n % 6));
  }
  int grey = 8 + 10 * (index - 232);
  return "#" + hex2(grey) + hex2(grey) + hex2(grey);
}

int number_of(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > 100000) return -1;
  }
  return value;
}

void apply_rendition(std::string_view params, ScreenSpan& look) {
  std::vector<int> codes;
  std::size_t start = 0;
  while (start <= params.size()) {
    auto end = params.find_first_of(";:", start);
    if (end == std::string_view::npos) end = params.size();
    auto part = params.substr(start, end - start);
    codes.push_back(part.empty() ? 0 : number_of(part));
    start = end + 1;
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    int code = codes[i];
    if (code == 38 || code == 48) {
      std::optional<std::string> value;
      if (i + 2 < codes.size() && codes[i + 1] == 5) {
        value = indexed_colour(codes[i + 2]);
        i += 2;
      } else if (i + 4 < codes.size() && codes[i + 1] == 2) {
        value = "#" + hex2(std::clamp(codes[i + 2], 0, 255)) + hex2(std::clamp(codes[i + 3], 0, 255)) +
                hex2(std::clamp(codes[i + 4], 0, 255));
        i += 4;
      }
      if (value) (code == 38 ? look.fg : look.bg) = value;
      continue;
    }
    if (code >= 30 && code <= 37) look.fg = std::to_string(code - 30);
    else if (code >= 40 && code <= 47) look.bg = std::to_string(code - 40);
    else if (code >= 90 && code <= 97) look.fg = std::to_string(code - 90 + 8);
    else if (code >= 100 && code <= 107) look.bg = std::to_string(code - 100 + 8);
    else if (code == 0) look = ScreenSpan{};
    else if (code == 1) look.bold = true;
    else if (code == 2) look.dim = true;
    else if (code == 3) look.italic = true;
    else if (code == 4) look.underline = true;
    else if (code == 22) look.bold = look.dim = false;
    else if (code == 23) look.italic = false;
    else if (code == 24) look.underline = false;
    else if (code == 39) look.fg.reset();
    else if (code == 49) look.bg.reset();
  }
}

bool same_look(const ScreenSpan& a, const ScreenSpan& b) {
  return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.dim == b.dim && a.italic == b.italic &&
         a.underline == b.underline;
}

// Looks if the span is a `text` and nothing else.
bool plain(const ScreenSpan& span) {
  return !span.fg && !span.bg && !span.bold && !span.dim && !span.italic && !span.underline;
}

}  // namespace

std::vector<ScreenLine> parse_screen_text(std::string_view raw) {
  const std::string text = system::utf8_lossy(raw);
  std::vector<ScreenLine> lines(1);
  ScreenSpan look;
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    auto& line = lines.back();
    if (!line.empty() && same_look(line.back(), look)) {
      line.back().text += run;
    } else {
      ScreenSpan span = look;
      span.text = run;
      line.push_back(std::move(span));
    }
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1b') {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
        if (end >= text.size()) break;
        if (text[end] == 'm') {
          flush();
          apply_rendition(std::string_view(text).substr(i + 2, end - i - 2), look);
        }
        i = end;
      } else if (i + 1 < text.size() && text[i + 1] == ']') {
        // An operating system command runs to BEL or ST.
        std::size_t end = i + 2;
        while (end < text.size() && text[end] != '\x07' && !(text[end] == '\x1b' && end + 1 < text.size() &&
                                                              text[end + 1] == '\\'))
          ++end;
        i = end < text.size() && text[end] == '\x1b' ? end + 1 : end;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\n') {
      flush();
      lines.emplace_back();
      continue;
    }
    if (c == '\r' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f') continue;
    run += c;
  }
  flush();
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

Json screen_lines_json(const std::vector<ScreenLine>& lines) {
  Json out = Json::array();
  for (const auto& line : lines) {
    Json spans = Json::array();
    for (const auto& span : line) {
      Json item = {{"text", span.text}};
      if (!plain(span)) {
        if (span.fg) item["fg"] = *span.fg;
        if (span.bg) item["bg"] = *span.bg;
        if (span.bold) item["bold"] = true;
        if (span.dim) item["dim"] = true;
        if (span.italic) item["italic"] = true;
        if (span.underline) item["underline"] = true;
      }
      spans.push_back(std::move(item));
    }
    out.push_back(std::move(spans));
  }
  return out;
}

std::vector<ScreenLine> read_kept_screen(const fs::path& data, std::string_view id) {
  if (!is_session_id(id)) {
    log(fmt::format("kept screen not read: \"{}\" is no session id", id));
    return {};
  }
  auto bytes = system::posix::read_file(data / "sessions" / std::string(id) / "screen.ansi");
  if (!bytes) {
    log(fmt::format("{}: no kept screen to show", id));
    return {};
  }
  auto lines = parse_screen_text(*bytes);
  log(fmt::format("{}: kept screen of {} bytes shown as {} lines", id, bytes->size(), lines.size()));
  return lines;
}

namespace {

struct Meta {
  std::string id, project, directory, kind;
  std::optional<std::string> slept, author;
  bool desktop = false;
};

std::expected<Meta, std::string> parse_meta(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& duplicate : duplicates)
    if (duplicate.path.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate.key));
  static constexpr const char* kKeys[] = {"id", "project", "directory", "kind", "slept", "author", "desktop"};
  const Json* values[7] = {};
  if (parsed->is_object()) {
    for (int i = 0; i < 7; ++i)
      if (auto it = parsed->find(kKeys[i]); it != parsed->end()) values[i] = &*it;
  } else if (parsed->is_array()) {
    for (std::size_t i = 0; i < 7 && i < parsed->size(); ++i) values[i] = &(*parsed)[i];
  } else {
    return std::unexpected("invalid type: expected struct Meta");
  }
  Meta meta;
  std::string* required[4] = {&meta.id, &meta.project, &meta.directory, &meta.kind};
  for (int i = 0; i < 4; ++i) {
    if (!values[i]) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
    if (!values[i]->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", kKeys[i]));
    *required[i] = values[i]->get<std::string>();
  }
  for (int i = 4; i < 6; ++i) {
    if (!values[i] || values[i]->is_null()) continue;
    if (!values[i]->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", kKeys[i]));
    (i == 4 ? meta.slept : meta.author) = values[i]->get<std::string>();
  }
  if (values[6]) {
    if (!values[6]->is_boolean()) return std::unexpected("invalid type for `desktop`: expected a boolean");
    meta.desktop = values[6]->get<bool>();
  }
  return meta;
}

std::string display_name(const Meta& meta) {
  if (meta.author && !system::trim(*meta.author).empty()) return shell_session_title(meta.kind, *meta.author);
  std::string label =
      system::to_lower_ascii(meta.kind) == "shell" ? (system::ui_is_korean() ? "터미널" : "Terminal") : meta.kind;
  return label + " " + meta.id.substr(0, std::min<std::size_t>(4, meta.id.size()));
}

}  // namespace

std::vector<SleepingSession> list_sleeping_sessions(const fs::path& data, const std::optional<std::string>& project) {
  std::vector<SleepingSession> found;
  const fs::path folder = data / "sessions";
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  if (error) {
    log(fmt::format("no sessions folder at {}", folder.string()));
    return found;
  }
  for (; it != end; it.increment(error)) {
    if (error) break;
    auto bytes = system::posix::read_file(it->path() / "meta.json");
    if (!bytes) continue;
    auto meta = parse_meta(*bytes);
    if (!meta) {
      log(fmt::format("{} skipped: meta.json does not read ({})", it->path().string(), meta.error()));
      continue;
    }
    if (!meta->slept || meta->slept->empty()) continue;
    if (project && meta->project != *project) continue;
    std::error_code size_error;
    auto size = fs::file_size(it->path() / "screen.ansi", size_error);
    found.push_back({meta->id, meta->project, meta->directory, meta->kind, *meta->slept, display_name(*meta),
                     !size_error && size > 0, meta->desktop});
  }
  return found;
}

Json sleeping_session_json(const SleepingSession& session) {
  return Json{{"id", session.id},
              {"project", session.project},
              {"directory", session.directory},
              {"kind", session.kind},
              {"conversation", session.conversation},
              {"author", session.author},
              {"screen", Json::array()},
              {"kept", session.kept},
              {"desktop", session.desktop}};
}

}  // namespace bm::agent

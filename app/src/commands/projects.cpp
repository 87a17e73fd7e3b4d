#include "commands/projects.h"

#include <fmt/format.h>

#include "shell/args.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

CommandResult home_info(const Json&) {
  return Json{
      {"platform", "linux"},
      {"language", ""},
      {"dataDir", system::data_dir().string()},
  };
}

bool valid_area(std::string_view area) {
  if (area.empty() || area.size() > 24 || !(area[0] >= 'a' && area[0] <= 'z')) return false;
  for (char c : area)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// The first `limit` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// The page's console lines, written into the app log under their area.
CommandResult ui_log(const Json& args) {
  constexpr std::string_view kCommand = "ui_log";
  auto lines = shell::required_arg<Json>(args, "lines", kCommand);
  if (!lines) return std::unexpected(lines.error());
  if (!lines->is_array())
    return std::unexpected(shell::invalid_args(
        "lines", kCommand, "invalid type: " + shell::describe_json_value(*lines) + ", expected a sequence"));
  struct Line {
    std::string area, text;
  };
  std::vector<Line> read;
  for (const auto& line : *lines) {
    if (!line.is_object())
      return std::unexpected(shell::invalid_args(
          "lines", kCommand, "invalid type: " + shell::describe_json_value(line) + ", expected struct PageLogLine"));
    for (const char* field : {"area", "text"}) {
      if (!line.contains(field))
        return std::unexpected(shell::invalid_args("lines", kCommand, fmt::format("missing field `{}`", field)));
      if (!line[field].is_string())
        return std::unexpected(shell::invalid_args(
            "lines", kCommand,
            "invalid type: " + shell::describe_json_value(line[field]) + ", expected a string"));
    }
    read.push_back({line["area"].get<std::string>(), line["text"].get<std::string>()});
  }
  size_t written = 0;
  for (const auto& line : read) {
    if (written++ == 40) break;
    std::string_view area = trim_blanks(line.area);
    if (!valid_area(area)) continue;
    std::string text(first_chars(line.text, 500));
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    std::string_view cleaned = trim_blanks(text);
    if (cleaned.empty()) continue;
    system::log_line(area, cleaned);
  }
  return Json(nullptr);
}

const shell::CommandRow kRows[] = {
    {"home_info", home_info},
    {"ui_log", ui_log},
};

}  // namespace

std::span<const shell::CommandRow> projects_commands() { return kRows; }

}  // namespace bm::app::commands

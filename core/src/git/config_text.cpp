/*
 * Reads the text of a git config file into key and value entries, and gives up on the whole text
 * when it meets a form it doesn't handle. The parser walks the lines, remembers the current
 * section and prefixes it to the variable names below it. A value is first joined across its
 * continuation lines and then decoded, so both passes must agree on quotes, escapes and comments.
 * Callers get the complete list or nothing, never a partial one.
 */
#include "git/config_text.h"

#include <optional>

#include "system/shell_words.h"

namespace bm::git {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// For section and variable names, which git compares without regard to case. Quoted subsections
// keep theirs and must not pass through here.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The dot admits the older "[branch.main]" form, which is lower-cased as a whole.
bool is_section_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_variable_name(std::string_view name) {
  if (name.empty() || !is_alpha(name.front())) return false;
  for (char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
  }
  return true;
}

// Dropping the '\r' here lets a backslash before a CRLF ending still be the last character, as the
// continuation check needs.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines = system::split_at_any(text, "\n");
  for (auto& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

// The section of a header line, or nothing.
std::optional<std::string> parse_header(std::string_view line) {
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  size_t after = 0;
  while (after < rest.size() && is_blank(rest[after])) ++after;
  // Just blanks or a comment may follow the bracket, so "[core] bare = true" on one line is
  // refused. So is a subsection containing ']', because the header is cut at the first one.
  if (after < rest.size() && rest[after] != '#' && rest[after] != ';') return std::nullopt;

  std::string_view content = line.substr(1, close - 1);
  size_t blank = content.find_first_of(" \t");
  if (blank == std::string_view::npos) {
    if (!is_section_name(content)) return std::nullopt;
    return lowered(content);
  }
  std::string_view name = content.substr(0, blank);
  if (!is_section_name(name)) return std::nullopt;
  std::string_view quoted = content.substr(blank);
  while (!quoted.empty() && is_blank(quoted.front())) quoted.remove_prefix(1);
  // At least three characters means a non-empty subsection between two quotes. [Branch "Main"]
  // gives "branch.Main".
  if (quoted.size() < 3 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view subsection = quoted.substr(1, quoted.size() - 2);
  if (subsection.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  return lowered(name) + "." + std::string(subsection);
}

// The decoded value of a raw value text, or nothing.
std::optional<std::string> decode_value(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && is_blank(raw[i])) ++i;
  std::string value;
  std::string held;  // blanks written only when something follows them
  bool quoted = false;
  // Writes the waiting blanks before the new text, which keeps inner blanks as they are and loses
  // trailing ones: "a  b  # x" decodes to "a  b". Blanks inside quotes come through here directly
  // and are kept.
  auto put = [&](std::string_view text) {
    value += held;
    held.clear();
    value += text;
  };
  for (; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    if (!quoted && is_blank(c)) {
      held += c;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= raw.size()) return std::nullopt;
      char next = raw[++i];
      switch (next) {
        case '"':
          put("\"");
          break;
        case '\\':
          put("\\");
          break;
        case 'n':
          put("\n");
          break;
        case 't':
          put("\t");
          break;
        case 'b':
          // Waiting blanks must be written first, since the backspace removes the character just
          // before it: "a", a blank and "\b" leave "a".
          value += held;
          held.clear();
          if (!value.empty()) value.pop_back();
          break;
        default:
          return std::nullopt;
      }
      continue;
    }
    put(std::string_view(&c, 1));
  }
  if (quoted) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<ConfigEntry>> parse_config(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<ConfigEntry> entries;
  std::optional<std::string> section;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // The section comes back lower-cased, so the prefix test below also catches "includeIf".
      section = parse_header(line);
      if (!section) return std::nullopt;
      // Includes are never followed: such a file is git's to read.
      if (section->substr(0, 7) == "include") return std::nullopt;
      continue;
    }
    // A variable ahead of the first header has no section to belong to.
    if (!section) return std::nullopt;
    size_t name_end = line.find_first_of(" \t#;=");
    std::string_view name = line.substr(0, name_end);
    if (!is_variable_name(name)) return std::nullopt;
    std::string key = *section + "." + lowered(name);
    size_t at = name_end == std::string_view::npos ? line.size() : name_end;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size() || line[at] == '#' || line[at] == ';') {
      // A bare name has no value, which differs from "name =" with its empty string: git reads the
      // first as true.
      entries.push_back({std::move(key), std::nullopt});
      continue;
    }
    if (line[at] != '=') return std::nullopt;

    // Raw pass: join continuation lines.
    std::string raw(line.substr(at + 1));
    // Tracks quotes as decode_value does, so a backslash inside a comment doesn't pull in the next
    // line. The state carries over a join, so a quoted value may span lines.
    bool quoted = false;
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else if (c == '\\') {
        if (i + 1 < raw.size()) {
          // Skips the escaped character, so an escaped quote doesn't toggle the state and a final
          // double backslash isn't taken for a continuation.
          ++i;
          continue;
        }
        if (n + 1 >= lines.size()) return std::nullopt;
        raw.pop_back();
        // Advancing n also takes the joined line away from the outer loop, which would otherwise
        // parse it as a new entry.
        raw += lines[++n];
        // At i = 0 this wraps around, and the loop's increment brings it back to 0.
        --i;  // look at the joined text from where the backslash stood
      }
    }
    auto value = decode_value(raw);
    if (!value) return std::nullopt;
    // Repeated keys are kept as separate entries in file order.
    entries.push_back({std::move(key), std::move(*value)});
  }
  return entries;
}

}  // namespace bm::git

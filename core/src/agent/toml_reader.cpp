#include "agent/toml_reader.h"

#include <optional>

namespace bm::agent {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_bare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t skip_blanks(std::string_view text, std::size_t end, std::size_t at) {
  while (at < end && is_blank(text[at])) ++at;
  return at;
}

std::size_t skip_comment(std::string_view text, std::size_t end, std::size_t at) {
  while (at < end && text[at] != '\n') ++at;
  return at;
}

std::size_t skip_space_and_comments(std::string_view text, std::size_t end, std::size_t at) {
  for (;;) {
    while (at < end && is_space(text[at])) ++at;
    if (at < end && text[at] == '#') {
      at = skip_comment(text, end, at);
      continue;
    }
    return at;
  }
}

std::size_t quote_run(std::string_view text, std::size_t end, std::size_t at, char quote) {
  std::size_t n = 0;
  while (at + n < end && text[at + n] == quote) ++n;
  return n;
}

std::string decode_basic(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\' || i + 1 == inner.size()) {
      out += inner[i];
      continue;
    }
    char c = inner[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

TomlScan scan_literal(std::string_view text, std::size_t end, std::size_t at) {
  if (quote_run(text, end, at, '\'') >= 3) {
    for (std::size_t i = at + 3; i < end;) {
      std::size_t run = quote_run(text, end, i, '\'');
      if (run >= 6) return {false, i};
      if (run >= 3) return {true, i + run};
      i += run ? run : 1;
    }
    return {false, end};
  }
  for (std::size_t i = at + 1; i < end; ++i) {
    if (text[i] == '\n' || text[i] == '\r') return {false, i};
    if (text[i] == '\'') return {true, i + 1};
  }
  return {false, end};
}

// A line ends with LF, CR LF or the end of the text; the position after it.
std::optional<std::size_t> line_end(std::string_view text, std::size_t at) {
  at = skip_blanks(text, text.size(), at);
  if (at < text.size() && text[at] == '#') at = skip_comment(text, text.size(), at);
  if (at == text.size()) return at;
  if (text[at] == '\n') return at + 1;
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
  return std::nullopt;
}

}  // namespace

TomlScan scan_toml_basic_string(std::string_view text, std::size_t end, std::size_t at) {
  if (quote_run(text, end, at, '"') >= 3) {
    for (std::size_t i = at + 3; i < end;) {
      char c = text[i];
      if (c == '\\') {
        if (i + 1 < end && is_space(text[i + 1])) {
          i += 1;
          while (i < end && is_space(text[i])) ++i;
        } else {
          i += 2;
        }
        continue;
      }
      if (c == '"') {
        std::size_t run = quote_run(text, end, i, '"');
        if (run >= 6) return {false, i};
        if (run >= 3) return {true, i + run};
        i += run;
        continue;
      }
      ++i;
    }
    return {false, end};
  }
  for (std::size_t i = at + 1; i < end;) {
    char c = text[i];
    if (c == '\n' || c == '\r') return {false, i};
    if (c == '\\') {
      if (i + 1 >= end) return {false, end};
      i += 2;
      continue;
    }
    if (c == '"') return {true, i + 1};
    ++i;
  }
  return {false, end};
}

std::optional<std::pair<TomlKey, std::size_t>> read_toml_key(std::string_view text, std::size_t at) {
  std::size_t end = text.size();
  TomlKey key;
  for (;;) {
    at = skip_blanks(text, end, at);
    if (at >= end) return std::nullopt;
    if (text[at] == '"') {
      if (quote_run(text, end, at, '"') >= 3) return std::nullopt;
      auto scan = scan_toml_basic_string(text, end, at);
      if (!scan.complete) return std::nullopt;
      key.push_back(decode_basic(text.substr(at + 1, scan.end - at - 2)));
      at = scan.end;
    } else if (text[at] == '\'') {
      if (quote_run(text, end, at, '\'') >= 3) return std::nullopt;
      std::size_t close = at + 1;
      while (close < end && text[close] != '\'' && text[close] != '\n' && text[close] != '\r') ++close;
      if (close >= end || text[close] != '\'') return std::nullopt;
      key.emplace_back(text.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      std::size_t start = at;
      while (at < end && is_bare(text[at])) ++at;
      if (at == start) return std::nullopt;
      key.emplace_back(text.substr(start, at - start));
    }
    at = skip_blanks(text, end, at);
    if (at < end && text[at] == '.') {
      ++at;
      continue;
    }
    return std::make_pair(std::move(key), at);
  }
}

TomlScan scan_toml_value(std::string_view text, std::size_t end, std::size_t at) {
  at = skip_blanks(text, end, at);
  if (at >= end) return {false, at};
  char c = text[at];
  if (c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}') return {false, at};
  if (c == '"') return scan_toml_basic_string(text, end, at);
  if (c == '\'') return scan_literal(text, end, at);
  if (c == '[') {
    std::size_t i = at + 1;
    for (;;) {
      i = skip_space_and_comments(text, end, i);
      if (i >= end) return {false, i};
      if (text[i] == ']') return {true, i + 1};
      auto element = scan_toml_value(text, end, i);
      if (!element.complete) return {false, element.end};
      i = skip_space_and_comments(text, end, element.end);
      if (i < end && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < end && text[i] == ']') return {true, i + 1};
      return {false, i};
    }
  }
  if (c == '{') {
    auto table = read_toml_inline_table(text, end, at);
    if (!table) return {false, at};
    return {true, table->end};
  }
  std::size_t i = at;
  while (i < end && text[i] != '\n' && text[i] != '\r' && text[i] != '#' && text[i] != ',' && text[i] != ']' &&
         text[i] != '}')
    ++i;
  while (i > at && is_blank(text[i - 1])) --i;
  return {i > at, i};
}

std::optional<TomlInlineTable> read_toml_inline_table(std::string_view text, std::size_t end, std::size_t at) {
  if (at >= end || text[at] != '{') return std::nullopt;
  TomlInlineTable table;
  std::size_t i = at + 1;
  for (;;) {
    i = skip_space_and_comments(text, end, i);
    if (i >= end) return std::nullopt;
    if (text[i] == '}') {
      table.end = i + 1;
      return table;
    }
    auto key = read_toml_key(text.substr(0, end), i);
    if (!key) return std::nullopt;
    std::size_t key_start = i;
    i = skip_blanks(text, end, key->second);
    if (i >= end || text[i] != '=') return std::nullopt;
    std::size_t value_start = skip_blanks(text, end, i + 1);
    auto value = scan_toml_value(text, end, value_start);
    if (!value.complete) return std::nullopt;
    table.pairs.push_back({std::move(key->first), key_start, value_start, value.end});
    i = skip_space_and_comments(text, end, value.end);
    if (i < end && text[i] == ',') {
      ++i;
      continue;
    }
    if (i < end && text[i] == '}') {
      table.end = i + 1;
      return table;
    }
    return std::nullopt;
  }
}

[[nodiscard]] std::expected<TomlDocument, std::string> read_toml_document(std::string_view text) {
  const std::unexpected<std::string> unreadable("not readable");
  TomlDocument document;
  TomlKey current;
  std::size_t end = text.size();
  std::size_t at = 0;
  for (;;) {
    at = skip_space_and_comments(text, end, at);
    if (at >= end) return document;
    std::size_t previous = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    std::size_t line_start = previous == std::string_view::npos ? 0 : previous + 1;
    if (text[at] == '[') {
      bool array = at + 1 < end && text[at + 1] == '[';
      auto key = read_toml_key(text, at + (array ? 2 : 1));
      if (!key) return unreadable;
      std::size_t i = skip_blanks(text, end, key->second);
      for (int close = 0; close < (array ? 2 : 1); ++close) {
        if (i >= end || text[i] != ']') return unreadable;
        ++i;
      }
      auto after = line_end(text, i);
      if (!after) return unreadable;
      current = key->first;
      if (!array) {
        document.headers.push_back({key->first, *after});
        if (key->first == TomlKey{"mcp_servers", "velmora-mcp"}) {
          document.has_hub_table = true;
          document.hub_after_line = *after;
        }
      }
      at = *after;
      continue;
    }
    auto key = read_toml_key(text, at);
    if (!key) return unreadable;
    std::size_t i = skip_blanks(text, end, key->second);
    if (i >= end || text[i] != '=') return unreadable;
    std::size_t value_start = skip_blanks(text, end, i + 1);
    auto value = scan_toml_value(text, end, value_start);
    if (!value.complete) return unreadable;
    auto after = line_end(text, value.end);
    if (!after) return unreadable;
    document.entries.push_back({current, std::move(key->first), line_start, *after, value_start, value.end});
    at = *after;
  }
}

}  // namespace bm::agent

/*
 * Collects MCP server names by splitting the headers and keys of each line and passing over the
 * values. for_each_server tracks the current table and reports each name it meets, repeats
 * included; the two listing functions differ in how they drop repeats and order the result. A line
 * that does not read as a header or key is skipped, so odd input gives no error.
 */
#include "agent/codex_mcp_names.h"

#include <algorithm>
#include <optional>
#include <set>

#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace {

// Plain ASCII ranges, independent of the locale; the bytes of an accented letter fail.
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Names in the order met; a header or key line only counts under `mcp_servers.<name>`.
void for_each_server(std::string_view toml, auto&& add) {
  std::vector<std::string> table;
  auto examine = [&](const std::vector<std::string>& path) {
    // Deeper paths count too: [mcp_servers.a.env] reports "a", while [mcp_servers] alone reports
    // nothing.
    if (path.size() >= 2 && path[0] == "mcp_servers" && !path[1].empty()) add(path[1]);
  };
  // After the closing bracket only white space or a comment may follow, otherwise the line is no
  // header.
  auto closes = [](std::string_view rest, std::string_view bracket) {
    if (!rest.starts_with(bracket)) return false;
    std::string_view after = system::trim(rest.substr(bracket.size()));
    return after.empty() || after.front() == '#';
  };
  std::size_t start = 0;
  while (start <= toml.size()) {
    auto end = toml.find('\n', start);
    std::string_view line = toml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = system::trim(line);
    if (line.starts_with("[")) {
      bool array = line.starts_with("[[");
      auto key = toml_key_path(line.substr(array ? 2 : 1));
      if (key && closes(key->second, array ? "]]" : "]")) {
        table = key->first;
        examine(table);
      }
    } else if (auto key = toml_key_path(line); key && key->second.starts_with("=")) {
      // Keys are relative to the current table: `a.command = "x"` under [mcp_servers] becomes
      // mcp_servers.a.command and reports "a".
      std::vector<std::string> path = table;
      path.insert(path.end(), key->first.begin(), key->first.end());
      examine(path);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

// `a."b.c" = 1` gives the segments "a" and "b.c" and the rest "= 1". The rest is a view into the
// caller's text, which must outlive it.
std::optional<std::pair<std::vector<std::string>, std::string_view>> toml_key_path(std::string_view text) {
  std::vector<std::string> segments;
  while (true) {
    text = system::trim(text);
    if (text.empty()) return std::nullopt;
    std::string segment;
    // Single quotes take everything up to the next one literally, with no escapes.
    if (text.front() == '\'') {
      auto close = text.find('\'', 1);
      if (close == std::string_view::npos) return std::nullopt;
      segment = text.substr(1, close - 1);
      text.remove_prefix(close + 1);
    } else if (text.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
          if (i + 1 >= text.size()) return std::nullopt;
          // The character after a backslash is taken as it stands, so an escaped quote does not
          // end the segment.
          segment += text[i + 1];
          i += 2;
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          segment += c;
          ++i;
        }
      }
      if (!closed) return std::nullopt;
      text.remove_prefix(i + 1);
    } else {
      std::size_t n = 0;
      while (n < text.size() && is_bare_key_char(text[n])) ++n;
      // Comment lines stop here, as '#' cannot begin a bare key.
      if (n == 0) return std::nullopt;
      segment = text.substr(0, n);
      text.remove_prefix(n);
    }
    segments.push_back(std::move(segment));
    std::string_view rest = system::trim(text);
    if (rest.starts_with(".")) {
      // The loop trims again, so `a . b` reads like `a.b`, and a dot with nothing after it gives
      // none.
      text = rest.substr(1);
      continue;
    }
    // The rest begins after the white space that follows the key.
    return std::make_pair(std::move(segments), rest);
  }
}

std::vector<std::string> mcp_server_names_in_order(std::string_view toml) {
  std::vector<std::string> names;
  for_each_server(toml, [&](const std::string& name) {
    // A linear search keeps the order of first appearance, which a set would lose.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  });
  return names;
}

std::vector<std::string> codex_mcp_server_names(std::string_view toml) {
  std::set<std::string> names;
  for_each_server(toml, [&](const std::string& name) { names.insert(name); });
  return {names.begin(), names.end()};
}

bool is_switchable_server_name(std::string_view name) {
  // all_of is true for an empty range, so the empty name needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), is_bare_key_char);
}

std::vector<std::string> codex_unswitchable_mcp_servers(const std::filesystem::path& config) {
  auto text = system::posix::read_file(config);
  std::vector<std::string> out;
  // An unreadable file counts as empty text, so the result is the same as for a file without
  // servers.
  for (auto& name : codex_mcp_server_names(text ? *text : std::string()))
    if (name != "brindlemor" && !is_switchable_server_name(name)) out.push_back(std::move(name));
  return out;
}

}  // namespace bm::agent

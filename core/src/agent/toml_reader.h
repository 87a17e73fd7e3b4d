// A lenient TOML reader that keeps byte positions, so agent tool configuration files can
// be edited as text: comments and layout survive, and only what it reads is touched.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::agent {

using TomlKey = std::vector<std::string>;

struct TomlScan {
  bool complete = false;
  std::size_t end = 0;  // after the scanned text, or where it failed
};

struct TomlHeader {
  TomlKey path;
  std::size_t after_line = 0;
};

struct TomlEntry {
  TomlKey table;  // empty at the top
  TomlKey key;
  std::size_t line_start = 0;
  std::size_t after_line = 0;  // after the line feed
  std::size_t value_start = 0;
  std::size_t value_end = 0;
};

struct TomlDocument {
  bool has_hub_table = false;
  std::size_t hub_after_line = 0;  // the last `[mcp_servers.velmora-mcp]` header
  std::vector<TomlHeader> headers;
  std::vector<TomlEntry> entries;
};

struct TomlPair {
  TomlKey key;
  std::size_t key_start = 0;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
};

struct TomlInlineTable {
  std::vector<TomlPair> pairs;
  std::size_t end = 0;  // after the closing brace
};

// A dotted key of bare, basic and literal segments, and the position after it.
std::optional<std::pair<TomlKey, std::size_t>> read_toml_key(std::string_view text, std::size_t at);
TomlScan scan_toml_basic_string(std::string_view text, std::size_t end, std::size_t at);
TomlScan scan_toml_value(std::string_view text, std::size_t end, std::size_t at);
std::optional<TomlInlineTable> read_toml_inline_table(std::string_view text, std::size_t end, std::size_t at);
// Every header and key line with its positions, or "not readable".
[[nodiscard]] std::expected<TomlDocument, std::string> read_toml_document(std::string_view text);

}  // namespace bm::agent

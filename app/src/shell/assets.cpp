#include "shell/assets.h"

#include <array>
#include <string>

#include "shell/asset_hash.h"

namespace bm::app::shell {

const Asset* AssetTable::get(std::string_view key) const {
  if (slots.empty()) return nullptr;
  int index = slots[asset_hash(seed, key) & (slots.size() - 1)];
  if (index < 0 || assets[static_cast<size_t>(index)].key != key) return nullptr;
  return &assets[static_cast<size_t>(index)];
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

ServedAsset serve_asset(const AssetTable& table, std::string_view request_path) {
  // Keys carry one leading "/" (a path without one gets it); lookups are built on
  // a small stack buffer so a request never allocates.
  std::string_view path = request_path;
  if (path.empty() || path == "/") path = "/index.html";
  char buffer[1024];
  auto try_key = [&](std::string_view suffix) -> const Asset* {
    size_t lead = path.starts_with('/') ? 0 : 1;
    if (lead + path.size() + suffix.size() > sizeof buffer) return nullptr;
    buffer[0] = '/';
    path.copy(buffer + lead, path.size());
    suffix.copy(buffer + lead + path.size(), suffix.size());
    return table.get(std::string_view(buffer, lead + path.size() + suffix.size()));
  };
  const Asset* found = try_key("");
  if (!found) found = try_key(".html");
  if (!found && !path.ends_with('/')) found = try_key("/index.html");
  if (!found && path.ends_with('/')) found = try_key("index.html");
  if (!found) found = table.get("/index.html");
  if (!found) return {nullptr, {}};
  return {found, content_type_for(found->key)};
}

}  // namespace bm::app::shell

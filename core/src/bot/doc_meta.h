#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::bot {

// How documents refer to each other and what refers to them: wiki links "[[name]]"
// (optionally "[[name|label]]") and "doc:" with the six hexadecimal digits of an id.

struct DocLink {
  std::string name;
  bool exists = false;
};

struct DocUse {
  std::string kind;  // "issue", "workflow", "bot" or "event"
  std::string key;
  std::string title;
  std::optional<std::string> ticket_key;
};

struct DocParentChoice {
  std::string name;
  std::uint64_t depth = 0;
};

struct DocMeta {
  std::string name;
  std::optional<std::string> id;  // "doc:" and the id
  std::int64_t modified = 0;
  std::uint64_t words = 0;
  std::uint64_t chars = 0;
  std::vector<std::string> path;
  std::optional<std::string> parent;
  std::vector<std::string> children;
  std::vector<DocLink> links;
  std::vector<std::string> backlinks;
  std::vector<DocUse> uses;
  std::vector<DocParentChoice> parent_choices;
  bool pinned = false;
  std::optional<std::int64_t> expires_at;
};

// The window's form: keys in this order, absent ones left out.
Json to_json(const DocMeta& meta);

// The documents a text links to, each once, in order of first appearance.
std::vector<std::string> wiki_links(std::string_view text);
// The ids a text refers to with "doc:", lower case, each once.
std::vector<std::string> doc_id_refs(std::string_view text);
bool links_to_doc(std::string_view text, std::string_view key, const std::optional<std::string>& id);

// Everything the documents screen shows about one document; `name` may also be "doc:"
// and an id. `data` holds the calendar and the workflows of `project`.
[[nodiscard]] std::expected<DocMeta, std::string> doc_meta(const std::filesystem::path& hub,
                                                           const std::filesystem::path& data, std::string_view project,
                                                           std::string_view name);

}  // namespace bm::bot

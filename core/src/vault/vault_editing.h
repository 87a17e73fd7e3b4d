// The Info tab's form: one stored item as a form, a filled-in form saved as a new or
// changed item with its checks per kind, and the deletion of an item. Refusals are short
// codes that the window turns into sentences.
#pragma once
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "vault/vault_item.h"

namespace bm::vault {

struct DraftFile {
  std::string name;
  std::string data;  // standard Base64
};

struct Draft {
  std::optional<std::string> id;
  std::string kind;
  std::optional<DraftFile> file;
  std::map<std::string, std::string> fields;
  std::optional<std::string> updated;
  std::optional<std::vector<std::string>> projects;
  std::optional<bool> allProjects;
};

struct VaultForm {
  std::string id;
  std::string kind;
  std::map<std::string, std::string> fields;
  std::vector<std::string> kept;
  std::vector<std::string> projects;
  bool allProjects = true;
  std::string fileName;
  std::string updated;
};
Json to_json(const VaultForm& form);

inline constexpr std::size_t kKeyFileLimit = 262144;
inline constexpr std::size_t kDocumentLimit = 26214400;

const std::vector<std::string>& kind_fields(std::string_view kind);
std::string item_field_value(const VaultItem& item, std::string_view field);
// Bytes, or the code "large" or "file".
[[nodiscard]] std::expected<std::string, std::string> decode_upload(std::string_view base64, std::size_t limit);
std::string last_path_component(std::string_view name);

VaultForm build_vault_form(const VaultItem& item);
[[nodiscard]] std::expected<VaultForm, std::string> vault_item_form(std::string_view id);
// The saved item's id, or a code or sentence.
[[nodiscard]] std::expected<std::string, std::string> save_vault_draft(const Draft& draft);
[[nodiscard]] std::expected<void, std::string> delete_vault_item(std::string_view id);

}  // namespace bm::vault

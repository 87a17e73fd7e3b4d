/*
 * Defines how a vault item is read from and written to JSON, and derives the texts shown for it.
 * Reading walks each object key by key, puts known keys into typed fields and keeps unknown ones
 * in extra, which writing puts back, so a read and a write do not lose them. One bad item makes
 * the whole list fail. The other half builds short ids, masked numbers, summary lines and the path
 * for a file that is handed out.
 */
#include "vault/vault_item.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <optional>

#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/time.h"
#include "vault/card_rules.h"
#include "vault/tokens.h"

namespace bm::vault {

namespace {

constexpr std::array<std::string_view, 8> kKinds = {"login", "card", "bank", "note", "env", "ssh", "file", "document"};

// The position of a key is its case number in read_item, and the required keys and updated are
// looked up by position too. A new key belongs at the end, with a case of its own; reordering
// would send values to the wrong fields.
constexpr std::array<std::string_view, 19> kKeys = {
    "id",   "kind", "name", "url",    "username", "host",     "port",   "fileName",  "password", "key",
    "note", "size", "expiry", "cvc", "bank",     "projects", "updated", "lastUsed", "lastUsedBy"};

using Reader = system::JsonReader;

Reader::Result<VaultItem> read_item(Reader& reader) {
  VaultItem item;
  system::SeenKeys seen;
  if (auto begin = reader.begin_object(); !begin) return std::unexpected(begin.error());
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    // An empty key marks the end of the object, unlike a failed read, which returns above.
    if (!*key) break;
    std::string name(**key);
    int index = system::key_index(kKeys, name);
    if (index < 0) {
      // A repeated key the record does not type keeps its first place and its last value.
      if (auto extra = system::read_extra_value(reader, name, item.extra); !extra) return std::unexpected(extra.error());
      continue;
    }
    // A typed key may come once per object, so a second value cannot silently replace the first.
    if (!seen.mark(index)) return std::unexpected(reader.error(system::duplicate_field(name)));
    auto text_into = [&](std::string& field) -> Reader::Result<void> {
      auto value = reader.read_string();
      if (!value) return std::unexpected(value.error());
      field = std::move(*value);
      return {};
    };
    auto optional_into = [&](std::optional<std::string>& field) -> Reader::Result<void> {
      auto value = reader.read_opt_string();
      if (!value) return std::unexpected(value.error());
      field = std::move(*value);
      return {};
    };
    // Starts as success, so the cases that return their own errors can leave it alone.
    Reader::Result<void> read = {};
    switch (index) {
      case 0: read = text_into(item.id); break;
      case 1: read = text_into(item.kind); break;
      case 2: read = text_into(item.name); break;
      case 3: read = text_into(item.url); break;
      case 4: read = text_into(item.username); break;
      case 5: read = text_into(item.host); break;
      case 6: read = text_into(item.port); break;
      case 7: read = text_into(item.fileName); break;
      case 8: read = text_into(item.password); break;
      case 9: read = text_into(item.key); break;
      case 10: read = text_into(item.note); break;
      case 11: {
        auto value = reader.read_opt_i64();
        if (!value) return std::unexpected(value.error());
        item.size = *value;
        break;
      }
      case 12: read = optional_into(item.expiry); break;
      case 13: read = optional_into(item.cvc); break;
      case 14: read = optional_into(item.bank); break;
      case 15: {
        // A null leaves the list unset, which means all projects; an empty array sets an empty
        // list, which means none.
        if (reader.take_null()) break;
        auto list = system::read_string_array(reader);
        if (!list) return std::unexpected(list.error());
        item.projects = std::move(*list);
        break;
      }
      case 16: read = text_into(item.updated); break;
      case 17: read = optional_into(item.lastUsed); break;
      case 18: read = optional_into(item.lastUsedBy); break;
    }
    if (!read) return std::unexpected(read.error());
  }
  // Positions 0, 1 and 2 are id, kind and name. The key has to be present, but its text may be
  // empty.
  for (int required : {0, 1, 2})
    if (!seen.has(required)) return std::unexpected(system::missing_field(kKeys[required]));
  if (!seen.has(16)) item.updated = utc_timestamp_text();
  return item;
}

Json item_json(const VaultItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["kind"] = item.kind;
  out["name"] = item.name;
  out["url"] = item.url;
  out["username"] = item.username;
  out["host"] = item.host;
  out["port"] = item.port;
  out["fileName"] = item.fileName;
  out["password"] = item.password;
  out["key"] = item.key;
  out["note"] = item.note;
  // Unset optionals are left out rather than written as empty text, so reading them back gives
  // unset again.
  if (item.size) out["size"] = *item.size;
  if (item.expiry) out["expiry"] = *item.expiry;
  if (item.cvc) out["cvc"] = *item.cvc;
  if (item.bank) out["bank"] = *item.bank;
  if (item.projects) out["projects"] = *item.projects;
  if (!item.updated.empty()) out["updated"] = item.updated;
  if (item.lastUsed) out["lastUsed"] = *item.lastUsed;
  if (item.lastUsedBy) out["lastUsedBy"] = *item.lastUsedBy;
  // Extra keys hold only names that are not in kKeys, so for items read from JSON they do not
  // overwrite a typed field.
  for (const auto& [key, value] : item.extra) out[key] = value;
  return out;
}

bool safe_name_char(char32_t c) {
  return c == '.' || c == '-' || c == '_' || system::is_alphanumeric_code_point(c);
}

// Decodes one UTF-8 sequence at `i` (invalid bytes read as U+FFFD, one byte each).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The high bits of the first byte give the length: 110 means two bytes, 1110 three and 11110
  // four. A stray continuation byte gives 0 and is read as one invalid byte.
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift leaves just the payload bits of the first byte. For C3 A9 the mask is 1f, which
  // gives 3; shifted by six and joined with 29 that makes E9, the letter é.
  char32_t cp = length == 1 ? c : c & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  i += length;
  return cp;
}

std::string safe_file_name(std::string_view source) {
  std::string_view cut = system::utf8_first_chars(source, 120);
  std::string out;
  for (std::size_t i = 0; i < cut.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(cut, i);
    // U+FFFD also stands for invalid bytes, so each of those becomes one underscore.
    if (cp != 0xFFFD && safe_name_char(cp))
      out.append(cut.substr(start, i - start));
    else
      out += '_';
  }
  std::size_t first = out.find_first_not_of('.');
  out = first == std::string::npos ? std::string() : out.substr(first);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "document" : out;
}

std::string size_text(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  // Units are steps of 1024: 1536 gives 1.5 KB.
  if (size < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576.0);
}

std::string joined(std::initializer_list<std::string> parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    // Empty parts are skipped together with their separator, so a login without a username shows
    // just its url.
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

bool is_vault_kind(std::string_view kind) {
  for (std::string_view known : kKinds)
    if (known == kind) return true;
  return false;
}

std::string serialize_vault_items(const std::vector<VaultItem>& items) {
  Json list = Json::array();
  for (const VaultItem& item : items) list.push_back(item_json(item));
  return system::json_text(list);
}

std::expected<std::vector<VaultItem>, std::string> parse_vault_items(std::string_view text) {
  Reader reader(text);
  auto items = system::read_array_of(reader, read_item);
  if (!items) return std::unexpected(items.error());
  // Text after the closing bracket makes the whole payload unreadable.
  if (auto end = reader.expect_end(); !end) return std::unexpected(end.error());
  return items;
}

// The division drops the milliseconds, so stamps count whole seconds.
std::string utc_timestamp_text() { return system::rfc3339_utc(system::unix_time_ms() / 1000); }

VaultItem new_vault_item(std::string_view kind, std::string_view name) {
  VaultItem item;
  item.id = new_item_id();
  item.kind = std::string(kind);
  item.name = std::string(name);
  item.updated = utc_timestamp_text();
  return item;
}

std::string item_short_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (out.size() == 8) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  }
  return out.empty() ? "item" : out;
}

std::string card_number_masked(std::string_view number) {
  std::string digits;
  // Spaces and dashes are skipped: 4111 1111 1111 1234 ends in 1234.
  for (char c : number)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() < 4) return {};
  return "\u2022\u2022\u2022\u2022 " + digits.substr(digits.size() - 4);
}

std::string vault_item_summary(const VaultItem& item) {
  const std::string& kind = item.kind;
  if (kind == "login") return joined({item.username, item.url}, " · ");
  if (kind == "card") {
    // The password field holds the card or account number for these kinds, so it goes through the
    // mask before it is shown.
    std::string number = joined({card_brand(item.password), card_number_masked(item.password)}, " ");
    return joined({number, item.expiry.value_or("")}, " · ");
  }
  if (kind == "bank") return joined({item.bank.value_or(""), card_number_masked(item.password)}, " · ");
  if (kind == "ssh") {
    std::string where;
    if (!item.username.empty()) where = item.username + "@";
    where += item.host;
    // The usual SSH port is left out. User deploy on host web1 with port 2222 and an unnamed key
    // gives deploy@web1:2222 · key.
    if (!item.port.empty() && item.port != "22") where += ":" + item.port;
    if (!item.key.empty()) where = joined({where, item.fileName.empty() ? std::string("key") : item.fileName}, " · ");
    return where;
  }
  // Shows the variable's name, not its value; an item without a value gives an empty line.
  if (kind == "env") return item.password.empty() ? std::string() : "$" + item.name;
  if (kind == "file") return item.fileName;
  // A missing or zero size leaves just the file name. The test above zero also keeps a negative
  // number from the JSON out of the unsigned cast.
  if (kind == "document")
    return joined({item.fileName, item.size && *item.size > 0 ? size_text(static_cast<std::uint64_t>(*item.size)) : std::string()}, " · ");
  return {};
}

std::filesystem::path handed_out_file_path(const VaultItem& item) {
  // The item's name steps in when no file name is stored. The short id in front keeps equal file
  // names of different items apart as long as their short ids differ: cert.pem becomes
  // 3f2a9c10-cert.pem.
  std::string name = safe_file_name(item.fileName.empty() ? item.name : item.fileName);
  return system::data_dir() / "vault-files" / (item_short_id(item.id) + "-" + name);
}

}  // namespace bm::vault

/*
 * Turns a stored item into a form, and a filled-in draft back into a stored item. A save takes the
 * lock, reads the whole list, edits a copy of one item, checks it by kind, compares its name with
 * the others and only then writes. The form reports which secret fields have a value without
 * giving the value, so a blank password or cvc in an edit means that the stored one stays. Key
 * text lives inside the item, while a document's bytes go to a sealed file of their own.
 */
#include "vault/vault_editing.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "system/base64.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/card_rules.h"
#include "vault/path_text.h"
#include "vault/sealed_file.h"
#include "vault/secret_names.h"
#include "vault/side_files.h"
#include "vault/tokens.h"
#include "vault/vault_items.h"
#include "vault/vault_lock.h"

namespace bm::vault {

namespace {

void log(std::string_view message) { system::log_line("vault", message); }

std::optional<std::string> optional_trimmed(const std::string& value) {
  std::string trimmed(system::trim(value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void set_field(VaultItem& item, const std::string& field, const std::string& value, bool editing) {
  // The form lists these two fields only as kept, so an edit that sends them blank has not cleared
  // them. For a new item a blank value is stored and left to the checks per kind.
  if (editing && (field == "password" || field == "cvc") && value.empty()) return;
  // Password and note are stored as typed, because spaces at their ends may count; the other
  // fields are trimmed.
  std::string trimmed(system::trim(value));
  if (field == "url") item.url = trimmed;
  else if (field == "username") item.username = trimmed;
  else if (field == "host") item.host = trimmed;
  else if (field == "port") item.port = trimmed;
  else if (field == "expiry") item.expiry = optional_trimmed(value);
  else if (field == "cvc") item.cvc = optional_trimmed(value);
  else if (field == "bank") item.bank = optional_trimmed(value);
  else if (field == "password") item.password = value;
  else if (field == "note") item.note = value;
}

// Strips one matching pair of quotes: 'abc' gives abc, while a lone quote or a mixed pair stays as
// it is.
std::string unquoted(std::string value) {
  if (value.size() >= 2 && value.front() == value.back() && (value.front() == '\'' || value.front() == '"'))
    return value.substr(1, value.size() - 2);
  return value;
}

// Steps 7 to 14 of a save, on the edited copy; a code when a check refuses.
std::optional<std::string> fill_and_check(const Draft& draft, VaultItem& item, bool editing,
                                          std::optional<std::string>& document) {
  if (auto name = draft.fields.find("name"); name != draft.fields.end()) item.name = name->second;
  // Only the fields of this kind are taken over; others in the draft are ignored. The name is in
  // no kind's list, hence its own line above.
  for (const std::string& field : kind_fields(item.kind))
    if (auto given = draft.fields.find(field); given != draft.fields.end()) set_field(item, field, given->second, editing);

  if (draft.file) {
    if (item.kind == "ssh" || item.kind == "file") {
      auto bytes = decode_upload(draft.file->data, kKeyFileLimit);
      if (!bytes) return bytes.error();
      // The key text becomes a JSON string in the sealed list, so it has to be valid UTF-8.
      // Documents may hold any bytes, as they are stored apart.
      if (!system::is_valid_utf8(*bytes)) return "file";
      item.key = std::move(*bytes);
      item.fileName = last_path_component(draft.file->name);
    } else if (item.kind == "document") {
      auto bytes = decode_upload(draft.file->data, kDocumentLimit);
      if (!bytes) return bytes.error();
      item.size = bytes->size();
      item.fileName = last_path_component(draft.file->name);
      // Only handed back to the caller, which writes it once the remaining checks have passed.
      document = std::move(*bytes);
    }
    // A blank name is taken from the file up to its last dot: report.final.pdf gives report.final.
    // For .env nothing is left, and the save ends with the code name.
    if (system::trim(item.name).empty()) {
      std::size_t dot = item.fileName.rfind('.');
      item.name = dot == std::string::npos ? item.fileName : item.fileName.substr(0, dot);
    }
  }
  // A document may be edited without a new upload, but only when its sealed file is already there.
  if (item.kind == "document" && !document && !sealed_document_exists(item.id)) return "file";

  // No list means all projects, while an empty list means none, so the two must not be mixed up.
  if (draft.allProjects && *draft.allProjects) {
    item.projects.reset();
  } else if (draft.allProjects || draft.projects) {
    std::vector<std::string> list;
    for (const std::string& entry : draft.projects.value_or(std::vector<std::string>{})) {
      if (entry.empty()) continue;
      // Duplicates are compared after normalizing, so two spellings of one path that normalize
      // alike are stored once.
      std::string normal = project_path_text(entry);
      if (std::find(list.begin(), list.end(), normal) == list.end()) list.push_back(std::move(normal));
    }
    // An explicit allProjects of false stores the list even when it is empty. Without that flag,
    // an empty list replaces an existing list but does not take an all-projects item away from
    // every project.
    if (draft.allProjects || !list.empty() || item.projects) item.projects = std::move(list);
  }

  item.name = std::string(system::trim(item.name));
  if (item.kind == "env") {
    std::size_t equals = item.name.find('=');
    // A whole assignment pasted as the name is split when no value is set: export API_KEY="abc"
    // gives the name API_KEY and the value abc. In an edit with a blank value the stored password
    // is still there, so no split happens and the name check sees the equals sign.
    if (item.password.empty() && equals != std::string::npos) {
      std::string key(system::trim(std::string_view(item.name).substr(0, equals)));
      item.password = unquoted(std::string(system::trim(std::string_view(item.name).substr(equals + 1))));
      if (key.size() > 6 && key.starts_with("export ")) key = key.substr(7);
      item.name = std::string(system::trim(key));
    }
    // Runs after the split, so it judges the final name and not the pasted line.
    if (auto problem = env_name_problem(item.name)) return *problem;
    if (item.password.empty()) return "value";
  } else if (item.kind == "card") {
    if (auto problem = card_number_problem(item.password)) return *problem;
    if (item.expiry) {
      auto normal = normalize_expiry(*item.expiry);
      if (!normal) return "expiry";
      item.expiry = *normal;
    }
    if (item.cvc && !is_cvc(*item.cvc)) return "cvc";
    std::string digits = digits_of(item.password);
    // The default label needs the digits, and only the digits are stored as the card number.
    if (item.name.empty()) item.name = last_four_label(card_brand(digits), digits);
    item.password = digits;
  } else if (item.kind == "bank") {
    if (auto problem = account_problem(item.password)) return *problem;
    item.password = std::string(system::trim(item.password));
    if (item.name.empty()) item.name = last_four_label(item.bank.value_or(""), digits_of(item.password));
  } else if (item.kind == "file") {
    if (item.key.empty()) return "file";
  }
  // Comes last because an upload, a pasted assignment, a card or a bank account may have supplied
  // the name by now.
  if (item.name.empty()) return "name";
  return std::nullopt;
}

}  // namespace

Json to_json(const VaultForm& form) {
  Json fields = Json::object();
  for (const auto& [key, value] : form.fields) fields[key] = value;
  Json out = Json::object();
  out["id"] = form.id;
  out["kind"] = form.kind;
  out["fields"] = std::move(fields);
  out["kept"] = form.kept;
  out["projects"] = form.projects;
  out["allProjects"] = form.allProjects;
  out["fileName"] = form.fileName;
  out["updated"] = form.updated;
  return out;
}

const std::vector<std::string>& kind_fields(std::string_view kind) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"login", {"url", "username", "password"}},
      {"ssh", {"host", "port", "username", "password"}},
      {"card", {"password", "expiry", "cvc", "username"}},
      {"bank", {"bank", "password", "username"}},
      {"env", {"password"}},
      {"note", {"note"}},
      {"document", {"note"}},
  };
  static const std::vector<std::string> none;
  auto it = table.find(kind);
  return it == table.end() ? none : it->second;
}

std::string item_field_value(const VaultItem& item, std::string_view field) {
  if (field == "url") return item.url;
  if (field == "username") return item.username;
  if (field == "host") return item.host;
  if (field == "port") return item.port;
  if (field == "note") return item.note;
  if (field == "password") return item.password;
  if (field == "expiry") return item.expiry.value_or("");
  if (field == "cvc") return item.cvc.value_or("");
  if (field == "bank") return item.bank.value_or("");
  return {};
}

std::expected<std::string, std::string> decode_upload(std::string_view base64, std::size_t limit) {
  // Refuses a far too long text before decoding it. Four Base64 characters carry three bytes, and
  // the extra 3 allows for padding: exactly 262144 bytes take 349528 characters, estimated as
  // 262146, which passes under 262147. The exact test after decoding catches the byte or two that
  // slip through.
  if (base64.size() / 4 * 3 > limit + 3) return std::unexpected("large");
  auto bytes = system::base64_decode(base64);
  if (!bytes || bytes->empty()) return std::unexpected("file");
  if (bytes->size() > limit) return std::unexpected("large");
  return std::move(*bytes);
}

std::string last_path_component(std::string_view name) {
  // Accepts both separators, as the name may come with a Windows path: C:\keys\id_rsa gives
  // id_rsa. A name that ends in a separator gives an empty text.
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

VaultForm build_vault_form(const VaultItem& item) {
  VaultForm form;
  form.id = item.id;
  form.kind = item.kind;
  form.fields["name"] = item.name;
  for (const std::string& field : kind_fields(item.kind)) {
    // Secret fields leave only their names in kept, and only when they hold a value.
    if (field == "password" || field == "cvc") {
      if (!item_field_value(item, field).empty()) form.kept.push_back(field);
      continue;
    }
    form.fields[field] = item_field_value(item, field);
  }
  if (!item.key.empty()) form.kept.push_back("key");
  form.projects = item.projects.value_or(std::vector<std::string>{});
  form.allProjects = !item.projects.has_value();
  form.fileName = item.fileName;
  form.updated = item.updated;
  return form;
}

std::expected<VaultForm, std::string> vault_item_form(std::string_view id) {
  auto items = read_vault_items();
  if (!items) return std::unexpected(items.error());
  for (const VaultItem& item : *items)
    if (item.id == id) return build_vault_form(item);
  return std::unexpected("gone");
}

std::expected<std::string, std::string> save_vault_draft(const Draft& draft) {
  // The kind file has no form fields, so an empty field list alone does not mean an unknown kind.
  if (kind_fields(draft.kind).empty() && draft.kind != "file") return std::unexpected("kind");
  auto refuse = [&](std::string code) -> std::expected<std::string, std::string> {
    log(fmt::format("a {} item was not saved: {}", draft.kind, code));
    return std::unexpected(std::move(code));
  };
  // Stays in scope until the return, so the list that is checked is also the one that is written
  // back.
  auto lock = VaultLock::take();
  if (!lock) return refuse(lock.error());
  auto items = read_vault_items();
  if (!items) return refuse(items.error());

  const bool editing = draft.id.has_value();
  VaultItem item;
  std::vector<VaultItem>::iterator stored = items->end();
  if (editing) {
    stored = std::find_if(items->begin(), items->end(), [&](const VaultItem& one) { return one.id == *draft.id; });
    if (stored == items->end()) return refuse("gone");
    // Works on a copy, so a refusal leaves the loaded list as it was.
    item = *stored;
  } else {
    item.id = new_item_id();
    item.kind = draft.kind;
    item.updated = utc_timestamp_text();
  }
  // An edit cannot turn an item into another kind.
  if (item.kind != draft.kind) return refuse("kind");
  // Refuses a form that was filled from an older state of the item. A draft without the stamp
  // skips this test.
  if (editing && draft.updated && *draft.updated != item.updated) return refuse("changed");

  std::optional<std::string> document;
  if (auto code = fill_and_check(draft, item, editing, document)) return refuse(*code);
  std::string lowered = system::to_lower(item.name);
  // Names are unique without regard to case, across all kinds. The item's own id is skipped so
  // that an edit can keep its name.
  for (const VaultItem& other : *items)
    if (other.id != item.id && system::to_lower(other.name) == lowered) return refuse("taken");

  // Written before the list, so a failure here leaves the list without an entry that points to a
  // document that was not stored.
  if (document)
    if (auto written = write_sealed_document(item.id, *document); !written) return refuse(written.error());
  item.updated = utc_timestamp_text();
  log(fmt::format("{} item {} {} from the form ({} field(s))", item.kind, item.id.substr(0, 8),
                  editing ? "changed" : "added", draft.fields.size()));
  // Copied now because the item is moved into the list below.
  std::string id = item.id;
  if (editing) {
    // Must run before the overwrite: stored still has the old file name, from which the path of
    // the handed-out copy is built.
    if (document || stored->fileName != item.fileName) remove_handed_out_copy(*stored);
    *stored = std::move(item);
  } else {
    items->push_back(std::move(item));
  }
  if (auto written = write_vault_items(*items); !written) return refuse(written.error());
  return id;
}

std::expected<void, std::string> delete_vault_item(std::string_view id) {
  auto items = read_vault_items();
  if (!items) return std::unexpected(items.error());
  auto item = std::find_if(items->begin(), items->end(), [&](const VaultItem& one) { return one.id == id; });
  if (item == items->end()) return std::unexpected("gone");
  // Done while the item is still at hand, since the copy's path needs its id and file name.
  remove_handed_out_copy(*item);
  return remove_vault_item(id);
}

}  // namespace bm::vault

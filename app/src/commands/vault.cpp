/*
 * Serves the Info tab: unlocking it after the owner is confirmed, listing and revealing items,
 * opening saved documents and editing items through a form. The lock state is kept outside these
 * handlers and shared by them; vault_unlock opens it, and commands that show or change items
 * refuse to work while it is closed. Form commands go through form_body, which wraps the blocking
 * work in lock checks, and a draft is fully converted from JSON before it gets there. Failures
 * come back as text for the page, with some details going only to the log.
 */
#include "commands/vault.h"

#include <fmt/format.h>
#include <functional>
#include <optional>

#include "desktop_paths.h"
#include "info_tab_lock.h"
#include "open_checks.h"
#include "owner_check.h"
#include "shell/args.h"
#include "shell/work_pool.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"
#include "vault/handed_out.h"
#include "vault/project_refs.h"
#include "vault/side_files.h"
#include "vault/vault_editing.h"
#include "vault/vault_items.h"
#include "wire/vault_item_view.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

constexpr const char* kLocked = "The 'Info' tab is locked.";

void log(std::string_view message) { system::log_line("vault", message); }

// Unlocks in a fixed order: confirm the owner, read the list, then open the lock. If the list
// cannot be read, the tab stays locked. The answer already holds the items, so the page needs no
// vault_items call afterwards.
CommandResult vault_unlock(const Json&) {
  // Taken before the try block so that both catch handlers can put it in their message.
  std::uint64_t task = shell::next_task_number();
  try {
    if (auto confirmed = confirm_owner(); !confirmed) {
      // The precise reason goes to the log only; the page gets one fixed sentence whatever the
      // cause.
      log(fmt::format("the Info tab stayed locked: {}", confirmed.error().reason));
      return std::unexpected(std::string("Authentication was cancelled"));
    }
    auto views = list_vault_views();
    if (!views) return std::unexpected(views.error());
    unlock_info_tab();
    return std::move(*views);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("The unlock did not finish: {}", shell::task_panic_text(task, e.what())));
  } catch (...) {
    return std::unexpected(fmt::format("The unlock did not finish: {}", shell::task_panic_text(task)));
  }
}

CommandResult vault_lock(const Json&) {
  // The log line is written only when lock_info_tab returns true; the page gets null either way,
  // so locking twice is no error.
  if (lock_info_tab()) log("the Info tab locked");
  return Json(nullptr);
}

CommandResult vault_password_state(const Json&) { return Json(false); }

// The argument is checked before the refusal, so a call without a password gets the argument error
// and a well-formed one gets the platform message. vault_password_set follows the same order.
CommandResult vault_unlock_password(const Json& args) {
  if (auto password = shell::required_arg<std::string>(args, "password", "vault_unlock_password"); !password)
    return std::unexpected(password.error());
  return std::unexpected("The Info tab password is for Windows.");
}

CommandResult vault_password_set(const Json& args) {
  // The current password may be left out, unlike the new one below.
  if (auto current = shell::optional_arg<std::string>(args, "current", "vault_password_set"); !current)
    return std::unexpected(current.error());
  if (auto password = shell::required_arg<std::string>(args, "password", "vault_password_set"); !password)
    return std::unexpected(password.error());
  return std::unexpected("The Info tab password is for Windows.");
}

CommandResult vault_items(const Json&) {
  if (!info_tab_unlocked()) return std::unexpected(kLocked);
  auto views = list_vault_views();
  if (!views) return std::unexpected(views.error());
  return std::move(*views);
}

// Looks through the items for the first one with this id and answers with its text. The order of
// checks shows in the errors: a missing id is reported even while the tab is locked, but whether
// an item exists is told only once it is unlocked.
CommandResult vault_reveal(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "vault_reveal");
  if (!id) return std::unexpected(id.error());
  if (!info_tab_unlocked()) return std::unexpected(kLocked);
  auto items = vault::read_vault_items();
  if (!items) return std::unexpected(items.error());
  for (const vault::VaultItem& item : *items) {
    if (item.id != *id) continue;
    // Records which item was shown, by name and kind. Keep the value itself out of this line.
    log(fmt::format("the value of {} ({}) was shown", item.name, item.kind));
    return Json(vault_reveal_text(item));
  }
  return std::unexpected(fmt::format("There is no saved item {}.", *id));
}

CommandResult info_open_document(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "info_open_document");
  if (!id) return std::unexpected(id.error());
  if (!info_tab_unlocked()) return std::unexpected(kLocked);
  return run_blocking("info_open_document", [&]() -> CommandResult {
    auto copy = vault::open_saved_document(*id);
    if (!copy) return std::unexpected(copy.error());
    // When either check matches, the file is shown in the file manager rather than handed to its
    // default application. The page gets null in both cases and cannot tell which one happened.
    if (opens_folder_instead(*copy) || is_mail_store_file(copy->filename().string())) {
      log(fmt::format("refused to open saved document {} natively; revealing instead", copy->string()));
      if (auto revealed = reveal_in_file_manager(copy->string()); !revealed) return std::unexpected(revealed.error());
      return Json(nullptr);
    }
    if (auto opened = open_with_default_app(*copy); !opened) return std::unexpected(opened.error());
    return Json(nullptr);
  });
}

CommandResult info_auto_sign_in(const Json&) { return Json(vault::auto_sign_in()); }

CommandResult info_set_auto_sign_in(const Json& args) {
  auto on = shell::required_arg<bool>(args, "on", "info_set_auto_sign_in");
  if (!on) return std::unexpected(on.error());
  // Changing the switch needs an unlocked tab, and the answer repeats the value only after it was
  // written.
  if (!info_tab_unlocked()) return std::unexpected(kLocked);
  if (auto written = vault::set_auto_sign_in(*on); !written) return std::unexpected(written.error());
  return Json(*on);
}

// The form commands check the lock before and again inside their blocking body, where
// the 300 seconds may have run out while the work waited.
CommandResult form_body(std::string_view name, const std::function<CommandResult()>& work) {
  if (!info_tab_unlocked()) return std::unexpected(kLocked);
  return run_blocking(name, [&]() -> CommandResult {
    if (!info_tab_unlocked()) return std::unexpected(kLocked);
    return work();
  });
}

CommandResult vault_form(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "vault_form");
  if (!id) return std::unexpected(id.error());
  return form_body("vault_form", [&]() -> CommandResult {
    // Pruning is a courtesy before the form opens: a failure is logged and the form is still
    // built.
    if (auto pruned = vault::prune_stale_project_refs(); !pruned)
      log(fmt::format("could not prune deleted projects before opening vault form: {}", pruned.error()));
    auto form = vault::vault_item_form(*id);
    if (!form) return std::unexpected(form.error());
    return vault::to_json(*form);
  });
}

// The draft as the form sends it; a key of the wrong type is refused as the frame
// refuses any argument.
std::expected<vault::Draft, std::string> read_draft(const Json& value) {
  // Puts a reason into the standard argument error for "draft" of vault_save, so the checks below
  // need to supply only the reason.
  auto wrong = [](std::string reason) { return std::unexpected(shell::invalid_args("draft", "vault_save", reason)); };
  if (!value.is_object()) return wrong("invalid type: " + shell::describe_json_value(value) + ", expected struct Draft");
  vault::Draft draft;
  auto kind = shell::required_arg<std::string>(value, "kind", "vault_save");
  if (!kind) return wrong(shell::missing_field_reason("kind"));
  draft.kind = *kind;
  // Reads one optional text key into the draft. On a wrong type the error is returned and the
  // target stays untouched.
  auto text = [&](const char* key, std::optional<std::string>& out) -> std::expected<void, std::string> {
    auto read = shell::optional_arg<std::string>(value, key, "vault_save");
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
    return {};
  };
  if (auto r = text("id", draft.id); !r) return std::unexpected(r.error());
  if (auto r = text("updated", draft.updated); !r) return std::unexpected(r.error());
  auto projects = shell::optional_arg<std::vector<std::string>>(value, "projects", "vault_save");
  if (!projects) return std::unexpected(projects.error());
  draft.projects = std::move(*projects);
  auto all = shell::optional_arg<bool>(value, "allProjects", "vault_save");
  if (!all) return std::unexpected(all.error());
  draft.allProjects = *all;
  // A missing or null "fields" leaves the draft's fields as they were constructed. One bad value
  // refuses the whole draft: {"user": "a", "pin": 5} fails on the number and nothing is saved.
  if (auto fields = value.find("fields"); fields != value.end() && !fields->is_null()) {
    if (!fields->is_object()) return wrong("invalid type: " + shell::describe_json_value(*fields) + ", expected a map");
    for (const auto& [key, field] : fields->items()) {
      if (!field.is_string()) return wrong("invalid type: " + shell::describe_json_value(field) + ", expected a string");
      draft.fields[key] = field.get<std::string>();
    }
  }
  // Without a file, or with null, draft.file stays unset; a file that is given needs both its name
  // and its data.
  if (auto file = value.find("file"); file != value.end() && !file->is_null()) {
    auto name = shell::required_arg<std::string>(*file, "name", "vault_save");
    auto data = shell::required_arg<std::string>(*file, "data", "vault_save");
    if (!name) return std::unexpected(name.error());
    if (!data) return std::unexpected(data.error());
    draft.file = vault::DraftFile{*name, *data};
  }
  return draft;
}

CommandResult vault_save(const Json& args) {
  auto value = shell::required_arg<Json>(args, "draft", "vault_save");
  if (!value) return std::unexpected(value.error());
  // The draft is converted before form_body checks the lock, so a malformed one gets its own error
  // even while the tab is locked.
  auto draft = read_draft(*value);
  if (!draft) return std::unexpected(draft.error());
  return form_body("vault_save", [&]() -> CommandResult {
    auto saved = vault::save_vault_draft(*draft);
    if (!saved) return std::unexpected(saved.error());
    // Reached only after a successful save; a failed one returns above and leaves the lock's state
    // alone. vault_delete does the same.
    touch_info_tab();
    return Json(*saved);
  });
}

CommandResult vault_delete(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "vault_delete");
  if (!id) return std::unexpected(id.error());
  return form_body("vault_delete", [&]() -> CommandResult {
    if (auto deleted = vault::delete_vault_item(*id); !deleted) return std::unexpected(deleted.error());
    touch_info_tab();
    return Json(nullptr);
  });
}

// The in_place rows at most check arguments or close the lock. Handlers that ask the owner, read
// items or open files keep the default arm.
const shell::CommandRow kRows[] = {
    {"vault_unlock", "", vault_unlock},
    {"vault_lock", "", vault_lock, shell::Arm::in_place},
    {"vault_password_state", "", vault_password_state, shell::Arm::in_place},
    {"vault_unlock_password", "password", vault_unlock_password, shell::Arm::in_place},
    {"vault_password_set", "current,password", vault_password_set, shell::Arm::in_place},
    {"vault_items", "", vault_items},
    {"vault_reveal", "id", vault_reveal},
    {"info_open_document", "id", info_open_document},
    {"info_auto_sign_in", "", info_auto_sign_in},
    {"info_set_auto_sign_in", "on", info_set_auto_sign_in},
    {"vault_form", "id", vault_form},
    {"vault_save", "draft", vault_save},
    {"vault_delete", "id", vault_delete},
};

}  // namespace

std::span<const shell::CommandRow> vault_commands() { return kRows; }

}  // namespace bm::app::commands

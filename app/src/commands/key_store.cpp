/*
 * Answers the window's questions about where the master key is kept, moves or unlocks it on
 * request, and lists or dismisses mail calls waiting on a keyring. The four key commands share one
 * helper, which runs a vault action and turns the resulting status into JSON. The two keyring
 * commands skip that helper and work on the waits kept under the data directory. The table at the
 * end ties each command name to its function.
 */
#include "commands/key_store.h"

#include <string>

#include "system/paths.h"
#include "task_frame.h"
#include "vault/key_place.h"
#include "vault/keyring_wait.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

// Every body may talk to the Secret Service and wait at its unlock window, so each
// runs on the pool; a refusal is the vault's own sentence, not recorded.
CommandResult key_body(std::string_view name,
                       std::expected<vault::VaultKeyStatus, std::string> (*action)()) {
  // The action is a plain function pointer captured by value, so the body keeps no reference to
  // this frame.
  return run_body(name, {.reports = false}, [action]() -> CommandResult {
    auto status = action();
    if (!status) return std::unexpected(status.error());
    return vault::to_json(*status);
  });
}

CommandResult mail_key_store(const Json&) {
  // The lambda gives the status call the exact function pointer type that key_body takes; having
  // no captures, it converts to one.
  return key_body("mail_key_store", []() -> std::expected<vault::VaultKeyStatus, std::string> {
    return vault::vault_key_status();
  });
}

CommandResult mail_use_key_file(const Json&) { return key_body("mail_use_key_file", vault::keep_key_in_file); }
CommandResult mail_move_key_to_store(const Json&) {
  return key_body("mail_move_key_to_store", vault::move_key_to_store);
}
CommandResult mail_unlock_key_store(const Json&) {
  return key_body("mail_unlock_key_store", vault::unlock_key_store);
}

CommandResult mail_keyring_waiting(const Json&) {
  return run_body("mail_keyring_waiting", {.reports = false}, []() -> CommandResult {
    // Starting from an explicit array makes the answer [] when nothing waits; a default Json would
    // be null.
    Json out = Json::array();
    for (const vault::KeyringWaiting& waiting : vault::list_keyring_waits(system::data_dir()))
      out.push_back(vault::to_json(waiting));
    return out;
  });
}

CommandResult mail_keyring_dismiss(const Json&) {
  return run_body("mail_keyring_dismiss", {.reports = false}, []() -> CommandResult {
    return Json(vault::dismiss_keyring_waits(system::data_dir()));
  });
}

const shell::CommandRow kRows[] = {
    {"mail_key_store", "", mail_key_store},
    {"mail_use_key_file", "", mail_use_key_file},
    {"mail_move_key_to_store", "", mail_move_key_to_store},
    {"mail_unlock_key_store", "", mail_unlock_key_store},
    {"mail_keyring_waiting", "", mail_keyring_waiting},
    {"mail_keyring_dismiss", "", mail_keyring_dismiss},
};

}  // namespace

std::span<const shell::CommandRow> key_store_commands() { return kRows; }

}  // namespace bm::app::commands

#include "agent/account_changes.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "agent/account_folders.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

void log(std::string_view message) { system::log_line("accounts", message); }

std::string fresh_account_id(const State& state) {
  static std::atomic<std::uint32_t> counter{0};
  for (;;) {
    auto nanos = std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    std::uint32_t mixed = static_cast<std::uint32_t>(nanos) ^ static_cast<std::uint32_t>(nanos >> 32) ^
                          (counter.fetch_add(1) + 1) * 2654435769u;
    std::string id = fmt::format("a{:08x}", mixed);
    if (!is_listed(state, id)) return id;
  }
}

// Inside `root` as written, with no step through a parent.
bool lies_inside(const fs::path& folder, const fs::path& root) {
  auto normal = folder.lexically_normal();
  auto relative = normal.lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::expected<EngineAccounts, std::string> engine_accounts_root(std::string_view engine, const fs::path& data_folder) {
  auto handle = account_dir_env(engine, data_folder);
  if (!handle)
    return std::unexpected(system::ui_is_korean() ? "이 에이전트는 계정을 따로 두지 않습니다."
                                                  : "This agent keeps no accounts of its own.");
  return *handle;
}

fs::path accounts_folder(const EngineAccounts& handle) { return handle.data_dir / (handle.engine + "-accounts"); }

std::optional<std::string> claude_account_email(const std::optional<std::string>& folder) {
  fs::path file = folder && !folder->empty() ? fs::path(*folder) / ".claude.json" : system::home_dir() / ".claude.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  Json parsed = Json::parse(bytes.str(), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto oauth = parsed.find("oauthAccount");
  if (oauth == parsed.end() || !oauth->is_object()) return std::nullopt;
  auto address = oauth->find("emailAddress");
  if (address == oauth->end() || !address->is_string()) return std::nullopt;
  std::string trimmed(system::trim(address->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string add_engine_account(const EngineAccounts& handle) {
  std::string id;
  fs::path folder;
  change_account_state(handle, [&](State& state) {
    id = fresh_account_id(state);
    folder = accounts_folder(handle) / id;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) log(fmt::format("could not make the folder of {} account {} at {}: {}", handle.engine, id, folder.string(),
                               error.message()));
    state.accounts.push_back(Account{id, folder.string()});
  });
  log(fmt::format("added {} account {} in {}", handle.engine, id, folder.string()));
  return id;
}

std::optional<Account> remove_engine_account(const EngineAccounts& handle, std::string_view id) {
  if (id == "default") {
    log(fmt::format("the user's own {} account stays: it is not removed", handle.engine));
    return std::nullopt;
  }
  std::optional<Account> removed;
  change_account_state(handle, [&](State& state) {
    auto it = std::find_if(state.accounts.begin(), state.accounts.end(), [&](const Account& a) { return a.id == id; });
    if (it == state.accounts.end()) return;
    removed = *it;
    std::size_t place = static_cast<std::size_t>(it - state.accounts.begin());
    state.accounts.erase(it);
    state.spent.erase(std::string(id));
    std::erase(state.signed_in, std::string(id));
    erase_account_entry(state.spent_at, id);
    erase_account_entry(state.read_cleared_at, id);
    erase_account_entry(state.read_disputed, id);
    if (state.model_spent) {
      state.model_spent->erase(std::string(id));
      if (state.model_spent->empty()) state.model_spent.reset();
    }
    if (state.active == id) {
      std::string next = place < state.accounts.size() ? state.accounts[place].id : "default";
      log(fmt::format("{} account {} was in use: switching to {}", handle.engine, id, next));
      state.active = next;
      state.active_since.reset();
    }
  });
  if (!removed) return std::nullopt;
  fs::path folder(removed->dir);
  std::error_code error;
  if (removed->dir.empty()) {
  } else if (fs::is_symlink(folder, error)) {
    log(fmt::format("{} account {} is a link, left in place", handle.engine, id));
  } else if (!lies_inside(folder, accounts_folder(handle))) {
    log(fmt::format("{} account {} is outside the accounts folder, left in place", handle.engine, id));
  } else if (fs::remove_all(folder, error); error) {
    log(fmt::format("could not remove the folder of {} account {}: {}", handle.engine, id, error.message()));
  } else {
    log(fmt::format("removed {} account {}", handle.engine, id));
  }
  return removed;
}

}  // namespace bm::agent

/*
 * Adds and removes the extra accounts an engine can have, each a folder of its own plus a row in
 * the saved account state. Adding draws an id, makes the folder, links it to the user's own items
 * and records the row last, even when the folder work failed. Removing takes out the row and its
 * marks first, then the folder, and that only if it really lies in the accounts folder. Beside
 * these stand lookups that find `.claude.json` files and read the signed-in address.
 */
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
#include <vector>

#include <fmt/ranges.h>

#include "agent/account_folders.h"
#include "agent/state_file.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

void log(std::string_view message) { system::log_line("accounts", message); }

// `count` says how many slots of `items` are filled; the rest are empty names, so a reader must
// stop at `count`. A row of more than 13 items needs a larger array.
struct LinkRow {
  std::string_view engine;
  std::array<std::string_view, 13> items;
  std::size_t count;
};

// No row holds a tool's credentials file, so a new account starts signed out.
constexpr LinkRow kLinks[] = {
    {"claude",
     {"settings.json", "CLAUDE.md", "commands", "agents", "skills", "plugins", "output-styles", "hooks", "projects",
      "history.jsonl", "file-history", "todos", "plans"},
     13},
    {"codex", {"config.toml", "AGENTS.md", "prompts", "skills", "rules", "sessions", "archived_sessions", "history.jsonl"}, 8},
    {"grok", {"config.toml", "hooks", "sessions", "trusted_folders.toml", "memory-v2", "installed-plugins", "worktrees.db"}, 7},
    {"dadi", {"settings.json", "config.json", "config.toml", "hooks", "sessions", "projects", "history.jsonl"}, 7},
    {"antigravity",
     {"settings.json", "conversations", "brain", "annotations", "implicit", "history.jsonl", "mcp",
      "conversation_summaries.db", "conversation_summaries.db-wal", "conversation_summaries.db-shm"},
     10},
};

// An id is taken if the state lists it or anything bears its name on disk, a dangling link
// included, since the link itself is looked at and not its target.
bool id_taken(const State& state, const fs::path& folder, const std::string& id) {
  std::error_code error;
  return is_listed(state, id) || fs::exists(fs::symlink_status(folder / id, error));
}

// Both resolved to real paths, the account folder strictly inside, name by name.
bool really_inside(const fs::path& folder, const fs::path& root, bool& resolved) {
  // `canonical` needs both paths to exist, so a folder already gone ends with `resolved` false,
  // which the caller tells apart from a folder that lies elsewhere.
  std::error_code error;
  fs::path real_root = fs::canonical(root, error);
  if (error) return resolved = false;
  fs::path real = fs::canonical(folder, error);
  if (error) return resolved = false;
  resolved = true;
  auto it = real.begin();
  for (auto part = real_root.begin(); part != real_root.end(); ++part, ++it)
    if (it == real.end() || *it != *part) return false;
  // The root itself is not inside: its names all matched but none is left over. Matching whole
  // names keeps `/d/codex-accounts-old/a1` out of `/d/codex-accounts`, where a text prefix would
  // let it in.
  return it != real.end();
}

}  // namespace

std::expected<EngineAccounts, std::string> engine_accounts_root(std::string_view engine, const fs::path& data_folder) {
  auto handle = account_dir_env(engine, data_folder);
  if (!handle)
    return std::unexpected(system::ui_is_korean() ? "이 에이전트는 계정을 따로 두지 않습니다."
                                                  : "This agent keeps no accounts of its own.");
  return *handle;
}

// user_account_dir looks for this same suffix to recognise one of our folders, so the two must
// change together.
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

std::span<const std::string_view> account_links(std::string_view engine) {
  for (const auto& row : kLinks)
    if (row.engine == engine) return {row.items.data(), row.count};
  return {};
}

std::string new_account_id() {
  static std::atomic<std::uint32_t> counter{0};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  std::uint32_t nanos = 0;
  if (since.count() > 0)
    nanos = static_cast<std::uint32_t>((since % std::chrono::seconds(1)) / std::chrono::nanoseconds(1));
  // The multiplier is odd, so different counter values give different products in 32 bits until
  // the counter wraps. At nanosecond 255 the first draw gives `a000000ff`, as the counter is still
  // 0; at nanosecond 0 the second draw gives `a9e3779b9`.
  std::uint32_t mixed = nanos ^ (counter.fetch_add(1) * 2654435769u);
  return fmt::format("a{:08x}", mixed);
}

Account add_agent_account(const EngineAccounts& handle) {
  const fs::path root = accounts_folder(handle);
  State known = read_account_state(handle);
  std::string id;
  bool free = false;
  for (int tries = 0; tries < 8 && !free; ++tries) {
    id = new_account_id();
    free = !id_taken(known, root, id);
  }
  if (!free) id = new_account_id();

  const fs::path folder = root / id;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    log(fmt::format("could not make the folder of {} account {} at {}: {}", handle.engine, id, folder.string(),
                    error.message()));
  } else {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) log(fmt::format("could not limit the folder of {} account {}: {}", handle.engine, id, error.message()));
    // An empty dir stands for the user's own account, so this asks the environment; an empty
    // answer means the engine's default folder under home, such as `~/.codex`.
    std::string own = user_account_dir(handle, Account{"default", ""});
    fs::path source = own.empty() ? system::home_dir() / std::string(agent_default_folder(handle.engine).value_or(""))
                                  : fs::path(own);
    std::vector<std::string> linked;
    for (std::string_view item : account_links(handle.engine)) {
      std::error_code look;
      // A dangling link counts as there: an earlier add is never undone.
      if (fs::exists(fs::symlink_status(folder / item, look))) continue;
      if (!fs::exists(source / item, look)) continue;
      std::error_code made;
      fs::create_symlink(source / item, folder / item, made);
      if (made)
        log(fmt::format("could not link {} into {} account: {}", item, handle.engine, made.message()));
      else
        linked.emplace_back(item);
    }
    log(fmt::format("readied {} account at {}: linked {}", handle.engine, folder.string(),
                    linked.empty() ? std::string("nothing new") : fmt::format("{}", fmt::join(linked, ", "))));
  }

  Account account{id, system::utf8_lossy(folder.string())};
  // `known` was read before the folder work, so the listing is checked again on the state being
  // changed, which keeps an id from being listed twice.
  change_account_state(handle, [&](State& state) {
    if (!is_listed(state, id)) state.accounts.push_back(account);
  });
  log(fmt::format("added {} account {} in {}", handle.engine, id, folder.string()));
  return account;
}

std::optional<Account> remove_agent_account(const EngineAccounts& handle, std::string_view id) {
  if (id == "default") {
    log(fmt::format("the user's own {} account stays: it is not removed", handle.engine));
    return std::nullopt;
  }
  std::optional<Account> removed;
  change_account_state(handle, [&](State& state) {
    auto it = std::find_if(state.accounts.begin(), state.accounts.end(), [&](const Account& a) { return a.id == id; });
    if (it == state.accounts.end()) return;
    removed = *it;
    std::erase_if(state.accounts, [&](const Account& a) { return a.id == id; });
    // Marks are kept by id, so they go with the account; a later account that drew the same id
    // would otherwise inherit them.
    state.spent.erase(std::string(id));
    std::erase(state.signed_in, std::string(id));
    erase_account_entry(state.spent_at, id);
    erase_account_entry(state.read_cleared_at, id);
    erase_account_entry(state.read_disputed, id);
    if (state.model_spent) {
      state.model_spent->erase(std::string(id));
      if (state.model_spent->empty()) state.model_spent.reset();
    }
    // Comes after the erases, so the state handed to next_usable_account no longer lists the
    // removed id. With none usable the user's own account takes over.
    if (state.active == id) {
      double now = unix_now();
      drop_expired_marks(state, now);
      std::string next = next_usable_account(state, now).value_or("default");
      log(fmt::format("{} account {} was in use: switching to {}", handle.engine, id, next));
      state.active = next;
      state.active_since = now;
    }
  });
  if (!removed) return std::nullopt;
  if (!removed->dir.empty()) {
    fs::path folder(removed->dir);
    std::error_code error;
    bool resolved = false;
    // Tested first because really_inside follows links: a link to a sibling account's folder would
    // resolve inside the root and pass.
    if (fs::is_symlink(folder, error)) {
      log(fmt::format("{} account {} is a link, left in place", handle.engine, id));
    } else if (really_inside(folder, accounts_folder(handle), resolved)) {
      if (fs::remove_all(folder, error); error)
        log(fmt::format("could not remove the folder of {} account {}: {}", handle.engine, id, error.message()));
    } else if (resolved) {
      log(fmt::format("{} account {} is outside the accounts folder, left in place", handle.engine, id));
    }
  }
  // Reached even when the folder was left in place or could not be removed; the caller is told of
  // the row's removal, not the folder's.
  log(fmt::format("removed {} account {}", handle.engine, id));
  return removed;
}

std::optional<fs::path> next_claude_account_config(fs::directory_iterator& walk) {
  std::error_code error;
  for (; walk != fs::directory_iterator(); walk.increment(error)) {
    if (error) return std::nullopt;
    fs::path file = walk->path() / ".claude.json";
    std::error_code kind;
    if (fs::is_regular_file(file, kind)) {
      // Steps past the match before returning, as `walk` is the caller's: the next call goes on
      // from the following entry instead of finding this file again.
      walk.increment(error);
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace bm::agent

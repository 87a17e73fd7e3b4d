#include "agent/sign_in_reread.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "agent/account_folders.h"
#include "agent/engine.h"
#include "agent/usage_pass.h"
#include "system/log.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

void log(std::string_view message) { system::log_line("limits", message); }

std::optional<UsageSnapshot> snapshot_of(const fs::path& data_folder) {
  auto& state = usage_state();
  std::lock_guard guard(state.mutex);
  if (!state.last || !same_folder_text(state.last->data_dir, data_folder.string())) return std::nullopt;
  return *state.last;
}

}  // namespace

bool apply_sign_in_read(const fs::path& data_folder, std::string_view engine, std::string_view account,
                        const UsageSnapshot& snapshot) {
  std::string name = engine_display_name(engine);
  bool has_card = std::any_of(snapshot.readings.begin(), snapshot.readings.end(), [&](const EngineReading& reading) {
    return reading.name == name && reading.account.value_or("default") == account;
  });
  auto unread = std::find_if(snapshot.problems.begin(), snapshot.problems.end(), [&](const UsageProblem& problem) {
    return problem.engine == name && problem.account == account;
  });
  if (unread != snapshot.problems.end() && !has_card) {
    log(fmt::format("{} account {} still unread after its sign-in ({}): its limit state is kept", engine, account,
                    unread->kind));
    return false;
  }
  clear_account_limit_marks(data_folder, engine, account, snapshot.taken_at);
  apply_usage_snapshot(data_folder, snapshot);
  log(fmt::format("{} account {}: usage read after its sign-in applied to card and sessions", engine, account));
  return true;
}

bool reread_after_sign_in(const fs::path& data_folder, std::string_view engine, std::string_view account,
                          std::chrono::milliseconds patience) {
  const auto start = std::chrono::steady_clock::now();
  const SignInFilter sign_in = std::pair{std::string(engine), std::string(account)};
  for (;;) {
    if (refresh_agent_sign_ins(data_folder, sign_in)) {
      log("usage read again after a sign-in");
      break;
    }
    // Another read holds the running flag: it is polled, not queued behind.
    if (std::chrono::steady_clock::now() - start >= patience) {
      log("usage not read again after a sign-in: another read kept running");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto snapshot = snapshot_of(data_folder);
  if (!snapshot) {
    log(fmt::format("{} account {}: no usage read after its sign-in", engine, account));
    return false;
  }
  return apply_sign_in_read(data_folder, engine, account, *snapshot);
}

std::vector<std::string> engine_priority_strings(const fs::path& data_folder) {
  auto order = read_agent_priority(data_folder);
  return {order.begin(), order.end()};
}

}  // namespace bm::agent

#include "agent/usage_pass.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/engine.h"
#include "agent/limit_records.h"
#include "agent/limit_status.h"
#include "agent/sign_ins.h"
#include "agent/state_file.h"
#include "agent/usage_fetch.h"
#include "agent/usage_readers.h"
#include "agent/usage_resume.h"
#include "agent/usage_summary.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

void log(std::string_view message) { system::log_line("limits", message); }

std::optional<std::string> engine_of_reading(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"Claude", "claude"}, {"Codex", "codex"}, {"Grok", "grok"}, {"Voru", "dadi"}, {"Antigravity", "antigravity"}};
  for (const auto& [display, id] : kNames)
    if (name == display) return std::string(id);
  return std::nullopt;
}

std::string model_family(std::string_view name) {
  std::string lowered = system::to_lower(name);
  for (auto family : kModelFamilies)
    if (lowered.find(family) != std::string::npos) return std::string(family);
  return "";
}

bool all_below_full(const EngineReading& reading) {
  auto windows = reading_windows(reading);
  return !windows.empty() &&
         std::all_of(windows.begin(), windows.end(), [](const UsageWindow& w) { return w.used_percent < 100; });
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void save_expired_list(const fs::path& data_folder, const std::vector<ExpiredSignIn>& list) {
  auto path = data_folder / "agent-sign-ins.json";
  if (list.empty()) {
    std::error_code error;
    if (fs::exists(path, error)) {
      fs::remove(path, error);
      log("cleared agent-sign-ins.json: no expired tokens remain");
    }
    return;
  }
  std::string bytes = expired_sign_ins_text(list);
  if (read_text(path) == bytes) return;
  auto temp = data_folder / ("agent-sign-ins.tmp." + std::to_string(::getpid()));
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    if (!file) return;
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    fs::remove(temp, error);
    log(fmt::format("could not update agent-sign-ins.json: {}", error.message()));
    return;
  }
  log(fmt::format("updated agent-sign-ins.json with {} expired account(s)", list.size()));
}

}  // namespace

UsageSnapshot read_all_usage(const fs::path& data_folder, const SignInFilter& sign_in, double now) {
  UsageSnapshot snapshot;
  snapshot.data_dir = data_folder.string();
  snapshot.taken_at = now;
  std::string search = agent_search_path();
  for (auto id : kFallbackEngines)
    if (engine_on_path(search, id)) snapshot.installed.emplace_back(id);
  auto codex_program = reliability::find_program("codex", search);
  auto claude = *account_dir_env("claude", data_folder);
  auto codex = *account_dir_env("codex", data_folder);
  State claude_state = read_account_state(claude);
  State codex_state = read_account_state(codex);
  snapshot.model_settings = read_engine_model_settings();
  std::vector<EngineReading> earlier;
  {
    auto& state = usage_state();
    std::lock_guard guard(state.mutex);
    if (state.last && same_folder_text(state.last->data_dir, snapshot.data_dir)) earlier = state.last->readings;
  }

  ReaderResults claude_results;
  CodexSlot codex_slot;
  Account codex_active = active_account(codex_state);
  {
    std::vector<std::jthread> readers;
    for (std::size_t index = 0; index < claude_state.accounts.size(); ++index) {
      const Account account = claude_state.accounts[index];
      std::string folder = user_account_dir(claude, account);
      readers.emplace_back([folder, now, account, index, &claude_results] {
        read_claude_usage(folder, now, account, index, claude_results);
      });
    }
    CodexInput input;
    input.account_folder = user_account_dir(codex, codex_active);
    input.account_id = codex_active.id;
    input.program = codex_program;
    input.earlier = &earlier;
    input.sign_in = sign_in;
    input.now = now;
    readers.emplace_back([input, &codex_slot] { read_codex_usage(input, codex_slot); });
  }

  std::sort(claude_results.items.begin(), claude_results.items.end(),
            [](const ReaderResult& a, const ReaderResult& b) { return a.index < b.index; });
  bool claude_several = claude_state.accounts.size() >= 2;
  for (auto& item : claude_results.items) {
    std::string label = claude_several ? fmt::format("claude[{}]", item.account.id) : "claude";
    log_reading_once(label, item.outcome);
    if (auto* reading = std::get_if<EngineReading>(&item.outcome)) {
      reading->account = item.account.id;
      snapshot.readings.push_back(std::move(*reading));
    } else {
      const auto& text = std::get<std::string>(item.outcome);
      snapshot.problems.push_back(
          {"Claude", item.account.id, item.had_credentials ? std::string(failure_kind(text)) : "sign_in"});
    }
  }
  ReadOutcome codex_outcome = codex_slot.outcome.value_or(ReadOutcome(std::string("not read")));
  log_reading_once("codex", codex_outcome);
  if (auto* reading = std::get_if<EngineReading>(&codex_outcome)) {
    reading->account = codex_active.id;
    snapshot.readings.push_back(std::move(*reading));
  }
  for (const auto& account : codex_state.accounts) {
    if (account.id == codex_active.id) {
      if (auto* text = std::get_if<std::string>(&codex_outcome))
        snapshot.problems.push_back({"Codex", account.id, std::string(failure_kind(*text))});
    } else if (codex_state.accounts.size() > 1) {
      snapshot.problems.push_back({"Codex", account.id, is_signed_in(codex_state, account.id) ? "idle" : "sign_in"});
    }
  }
  return snapshot;
}

void apply_usage_snapshot(const fs::path& data_folder, const UsageSnapshot& snapshot) {
  const double now = snapshot.taken_at;
  std::map<std::string, double> limited, freed;
  for (const auto& reading : snapshot.readings) {
    auto engine = engine_of_reading(reading.name);
    if (!engine) continue;
    std::string account = reading.account.value_or("default");
    auto handle = account_dir_env(*engine, data_folder);
    if (*engine == "claude" && handle)
      for (const auto& model : reading.models) {
        auto family = model_family(model.name);
        if (!family.empty() && all_below_full(model)) (void)clear_model_mark(*handle, account, family);
      }
    auto windows = reading_windows(reading);
    bool exhausted = std::any_of(windows.begin(), windows.end(), [&](const UsageWindow& w) { return window_exhausted(w, now); });
    if (exhausted) {
      double until = reading_limit_end(reading, now).value_or(now + 1800);
      if (handle) account_spent_by_read(*handle, account, until, now);
      if (*engine != "claude") limited[*engine] = std::max(limited[*engine], until);
      continue;
    }
    if (!all_below_full(reading) || !handle) continue;
    std::optional<double> time = reading.read_at;
    if (reading.active_at && now - *reading.active_at >= 600) {
      if (!reading.read_at || *reading.read_at != now)
        log(fmt::format("{} wrote nothing for {}s: its usage read with usage left stands for now", *engine,
                        static_cast<std::int64_t>(now - *reading.active_at)));
      time = now;
    }
    if (account_usage_left(*handle, account, time, now) && is_signed_in(read_account_state(*handle), account) && time &&
        now >= *time)
      freed[*engine] = std::max(freed[*engine], *time);
  }
  EngineLimitsStore store(data_folder);
  for (const auto& [engine, until] : limited) {
    auto handle = account_dir_env(engine, data_folder);
    if (handle && all_signed_in_spent(read_account_state(*handle), now)) {
      mark_engine_spent_from_reading(store, engine, until);
    } else {
      system::log_line("fallback", fmt::format("{} still has another signed-in account with usage left: keeping engine available", engine));
      forget_engine_limit(store, engine);
    }
  }
  for (const auto& [engine, time] : freed) {
    auto handle = account_dir_env(engine, data_folder);
    if (handle && !all_signed_in_spent(read_account_state(*handle), now))
      clear_engine_limit_after_newer_reading(store, engine, time);
  }
}

void clear_account_limit_marks(const fs::path& data_folder, std::string_view engine, std::string_view account, double now) {
  if (engine.empty()) return;
  auto handle = account_dir_env(engine, data_folder);
  if (!handle) return;
  bool account_cleared = account_signed_in_again(*handle, account, now);
  bool engine_cleared = false;
  EngineLimitsStore store(data_folder);
  if (engine != "claude" && engine_has_limit_mark(store, engine)) {
    forget_engine_limit(store, engine);
    engine_cleared = true;
  }
  bool entry_removed = forget_expired_sign_in(data_folder, engine, account);
  std::size_t lifted = 0;
  State state = read_account_state(*handle);
  for (const auto& listed : state.accounts)
    if (listed.id == account) {
      lifted = lift_session_waits(data_folder, engine, listed.dir, now);
      break;
    }
  log(fmt::format("{} account {} signed in again: cleared account mark {}, engine mark {}, expired entry {}, {} session wait(s)",
                  engine, account, account_cleared, engine_cleared, entry_removed, lifted));
}

bool usage_reading_at_limit(const fs::path& data_folder, std::string_view engine, double now) {
  auto views = cached_engine_limits(data_folder, engine, now);
  return !views.empty() && std::all_of(views.begin(), views.end(), [](const LimitView& view) { return view.exhausted_now; });
}

bool refresh_agent_sign_ins(const fs::path& data_folder, const SignInFilter& sign_in) {
  auto& state = usage_state();
  {
    std::lock_guard guard(state.mutex);
    if (state.running) return false;
    state.running = true;
  }
  // Whatever a reader throws, the next pass must be able to run.
  struct ClearRunning {
    UsageState& state;
    ~ClearRunning() {
      std::lock_guard guard(state.mutex);
      state.running = false;
    }
  } clear_running{state};
  double now = std::max(0.0, unix_now());
  UsageSnapshot snapshot = read_all_usage(data_folder, sign_in, now);
  for (const auto& entry : read_expired_sign_ins(data_folder)) {
    std::string name = engine_display_name(entry.agent);
    bool reads = std::any_of(snapshot.readings.begin(), snapshot.readings.end(), [&](const EngineReading& r) {
      return r.name == name && r.account.value_or("default") == entry.account;
    });
    if (!reads) continue;
    log(fmt::format("{} account {} reads again after its login expired: clearing its limit state", entry.agent, entry.account));
    clear_account_limit_marks(data_folder, entry.agent, entry.account, snapshot.taken_at);
  }
  std::vector<ExpiredSignIn> expired;
  for (const auto& problem : snapshot.problems) {
    if (problem.kind != "expired") continue;
    auto engine = engine_of_reading(problem.engine);
    if (!engine) continue;
    auto handle = account_dir_env(*engine, data_folder);
    if (!handle) continue;
    State accounts = read_account_state(*handle);
    std::size_t place = 0;
    for (std::size_t i = 0; i < accounts.accounts.size(); ++i)
      if (accounts.accounts[i].id == problem.account) {
        place = i;
        break;
      }
    std::string label = account_label(*engine, *handle, accounts.accounts[place], accounts.accounts.size(), place);
    auto command = sign_in_command(data_folder, *engine, problem.account);
    expired.push_back({*engine, problem.account, label, command ? sign_in_shell_line(*command) : ""});
  }
  save_expired_list(data_folder, expired);
  apply_usage_snapshot(data_folder, snapshot);
  {
    std::lock_guard guard(state.mutex);
    if (state.last && same_folder_text(state.last->data_dir, snapshot.data_dir)) {
      std::vector<EngineReading> carried;
      std::erase_if(snapshot.problems, [&](const UsageProblem& problem) {
        if (problem.kind != "network") return false;
        for (const auto& old : state.last->readings)
          if (old.name == problem.engine && old.account && *old.account == problem.account && old.read_at &&
              snapshot.taken_at - *old.read_at <= 10'800) {
            carried.push_back(old);
            return true;
          }
        return false;
      });
      for (auto& old : carried) {
        log(fmt::format("{}[{}] read failed on the network, showing the read of {:.0f} s ago", old.name, *old.account,
                        snapshot.taken_at - *old.read_at));
        snapshot.readings.push_back(std::move(old));
      }
    }
    state.last = std::move(snapshot);
    state.last_pass_end = unix_now();
  }
  return true;
}

}  // namespace bm::agent

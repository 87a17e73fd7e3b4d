#include "agent/session_sleep.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "agent/account_folders.h"
#include "agent/codex_hooks.h"
#include "agent/engine_defaults.h"
#include "agent/hub_config.h"
#include "agent/engine_labels.h"
#include "agent/host_end.h"
#include "agent/mcp_config.h"
#include "agent/session_command.h"
#include "agent/session_conversation.h"
#include "agent/session_env.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_launch.h"
#include "agent/session_processes.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "agent/turn_finished.h"
#include "git/main_guard.h"
#include "git/protected_checkouts.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void log(const std::string& line) { system::log_line("sleeping", line); }

std::string text_of(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_of(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto found = record.find(key);
  if (found == record.end() || !found->is_number()) return std::nullopt;
  if (found->is_number_integer()) return json_int64(&*found);
  double value = found->get<double>();
  if (!std::isfinite(value) || value != std::trunc(value) || value < -9.2233720368547758e18 ||
      value >= 9.2233720368547758e18)
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<Json> read_registration(const fs::path& folder) {
  auto bytes = system::posix::read_file(folder / "ipc" / "hub.json");
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string hub_of(const Json& record, const std::optional<Json>& registration) {
  if (record.is_object() && record.contains("hub") && record["hub"].is_string())
    return record["hub"].get<std::string>();
  return registration ? text_of(*registration, "directory") : std::string();
}

// A trimmed text when it is not empty.
std::optional<std::string> used_text(const Json& record, const char* key) {
  std::string text(system::trim(text_of(record, key)));
  if (text.empty()) return std::nullopt;
  return text;
}

// The host gets this long to close the connection, and as long again to remove its socket.
constexpr auto kSleepEndWait = 8s;

std::string not_sleepable_text() {
  return system::ui_is_korean() ? "실행 중인 Claude, Codex, Antigravity, Grok 세션만 재울 수 있습니다."
                                : "Only a running Claude, Codex, Antigravity or Grok session can be put to sleep.";
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> put_session_to_sleep(const fs::path& data, const std::string& id,
                                                             const std::optional<std::string>& screen) {
  auto folder = session_dir(data, id);
  if (!folder) return std::unexpected(folder.error());
  auto record = read_session_meta(*folder);
  if (!record) return std::unexpected(record.error());
  std::string engine = agent::meta_engine(*record);
  fs::path socket = *folder / "sock";
  if (!agent::is_session_engine(engine) || !live_host_pid(socket)) {
    log(fmt::format("{}: not put to sleep: no {} at work in it that can be woken", id, engine));
    return std::unexpected(not_sleepable_text());
  }
  auto conversation = session_conversation(*folder, *record);
  if (!conversation) {
    log(fmt::format("{}: not put to sleep: its conversation is not known", id));
    return std::unexpected(system::ui_is_korean() ? "이 세션의 대화를 알 수 없어 깨어 있게 둡니다."
                                                  : "Its conversation is not known, so it is kept awake.");
  }

  std::optional<std::string> snapshot;
  if (screen && !system::trim(*screen).empty())
    snapshot = *screen;
  else if (conversation->transcript)
    snapshot = transcript_last_reply(*conversation->transcript);
  fs::path snapshot_path = *folder / "screen.ansi";
  std::error_code error;
  if (snapshot) {
    if (auto written = system::write_file_atomic(snapshot_path, *snapshot); !written)
      return std::unexpected(written.error().text());
  } else {
    fs::remove(snapshot_path, error);
  }

  std::vector<std::uint32_t> tree;
  std::uint32_t host_pid = 0;
  bool had_host = false;
  if (auto pid = read_host_pid(*folder); pid && *pid != static_cast<std::uint32_t>(::getpid())) {
    host_pid = *pid;
    had_host = true;
    tree = process_tree(host_pid);
  }

  auto went = ask_host_end(socket, kSleepEndWait);
  if (went && *went) {
    kill_leftover_processes(id, tree);
  } else {
    if (!went) log(fmt::format("{}: host did not take the sleep end ask ({})", id, went.error()));
    log(fmt::format("{}: {} still running after sleep end ask; escalating to terminate its process tree", id, engine));
    auto left = terminate_session_tree(id, had_host, host_pid, tree);
    if (left.empty() && fs::exists(socket, error) && !live_host_pid(socket)) {
      // The host is gone but left its files behind.
      fs::remove(socket, error);
      fs::remove(*folder / "host.pid", error);
    }
    if (live_host_pid(socket)) {
      fs::remove(snapshot_path, error);
      log(fmt::format("{}: program still running after forced termination to sleep (left [{}]): kept awake", id,
                      fmt::join(left, ", ")));
      return std::unexpected(system::ui_is_korean() ? "프로그램이 끝나지 않아 재우지 못했습니다."
                                                    : "The program did not end, so it was not put to sleep.");
    }
  }

  if (record->is_object()) {
    (*record)["slept"] = conversation->id;
    (*record)["lastActive"] = session_time_json(now_since_2001());
  }
  if (auto written = write_session_meta(*folder, *record); !written) return std::unexpected(written.error());
  log(fmt::format("{}: {} asleep on conversation {}, screen of {} bytes kept", id, engine, conversation->id,
                  snapshot ? snapshot->size() : 0));
  return conversation->id;
}

[[nodiscard]] std::expected<void, std::string> wake_sleeping_session(const fs::path& data, const fs::path& zor, const std::string& id,
                                                       const std::string& request,
                                                       const ResumeCommandBuilder& builder) {
  auto folder = session_dir(data, id);
  if (!folder) return std::unexpected(folder.error());
  auto first = read_session_meta(*folder);
  if (!first) return std::unexpected(first.error());

  std::optional<std::int64_t> mission = whole_of(*first, "mission");
  std::string hub = hub_of(*first, read_registration(*folder));
  std::optional<FolderSessionGuard> guard;
  if (mission && !hub.empty()) guard.emplace(folder_session_lock(hub, *mission));

  if (live_host_pid(*folder / "sock")) {
    log(fmt::format("{}: already awake, skipping duplicate wake", id));
    return {};
  }
  if (guard) {
    if (auto other = live_sessions_for(data, hub, *mission, 15); other && *other != id) {
      log(fmt::format("{}: refused wake because mission {} already has active session {}", id, *mission, *other));
      return std::unexpected(system::ui_is_korean() ? "이 작업에 이미 실행 중인 세션이 있습니다."
                                                    : "This mission already has an active session.");
    }
  }

  // Decide on the latest record, read under the lock.
  auto record = read_session_meta(*folder);
  if (!record) return std::unexpected(record.error());
  std::string conversation = text_of(*record, "slept");
  std::string engine = agent::meta_engine(*record);
  std::string cwd = text_of(*record, "directory");
  if (conversation.empty() || !agent::is_session_engine(engine))
    return std::unexpected(system::ui_is_korean() ? "잠든 세션이 아닙니다." : "This session is not asleep.");

  SessionLaunch launch;
  launch.issue = whole_of(*record, "issue");
  launch.mission = whole_of(*record, "mission");
  launch.engine = engine;
  launch.effort =
      record->contains("effort") && (*record)["effort"].is_string() ? text_of(*record, "effort") : "default";
  launch.cwd = cwd;
  launch.project = text_of(*record, "project");
  launch.hub = hub_of(*record, read_registration(*folder));
  launch.name = text_of(*record, "author");
  launch.request = request;

  std::optional<std::string> model = used_text(*record, "model");
  std::optional<std::string> model_override = used_text(*record, "modelOverride");
  std::optional<std::string> account_dir = used_text(*record, "accountDir");
  std::error_code error;
  if (account_dir && !fs::is_directory(*account_dir, error)) account_dir.reset();
  auto accounts = account_dir_env(engine, data);
  if (account_dir && accounts) launch.env.emplace_back(std::string(accounts->home_env), *account_dir);
  if (model_override) launch.env.emplace_back("BRINDLEMOR_MODEL", *model_override);

  fs::path ipc = *folder / "ipc";
  fs::path mcp_path = *folder / "mcp.json";
  fs::create_directories(ipc, error);
  if (error) return std::unexpected(error.message());
  record_zor_path(data, zor);
  move_direct_mcp_servers(data);
  if (auto written = system::write_file_atomic(mcp_path, system::json_text(session_mcp_config(data, zor, ipc, engine)));
      !written)
    return std::unexpected(written.error().text());
  if (!launch.project.empty() && fs::is_directory(launch.project, error))
    (void)git::set_guard_hub_config(launch.project, zor, launch.hub);

  auto built = builder(engine, conversation, cwd, request, mcp_path, zor, ipc);
  if (!built || built->empty()) return std::unexpected(fmt::format("No command for {}.", engine));
  std::vector<std::string> command = std::move(*built);
  bool has_request = !request.empty();

  std::optional<std::string> ticket;
  if (record->contains("ticket") && (*record)["ticket"].is_string()) ticket = text_of(*record, "ticket");
  std::optional<fs::path> guard_dir = git::main_guard_dir(cwd, launch.hub);
  if (guard_dir && !launch.hub.empty()) (void)git::set_guard_hub_config(*guard_dir, zor, launch.hub);
  command = add_main_checkout_rule(engine, std::move(command), has_request, zor, ipc, guard_dir, codex_hook_overrides);
  command = add_codex_git_roots(engine, std::move(command), has_request, cwd);
  command = add_session_name_flag(engine, std::move(command), has_request, ticket);
  if (model) command = add_model_flag(*model, std::move(command));
  if (model_override) command = add_model_arg_if_valid(std::move(command), model_override);
  command = login_shell_command(command);

  fs::remove(*folder / "exit", error);
  if (auto started = session_env(data, zor, *folder, launch, command, guard_dir); !started)
    return std::unexpected(started.error());

  if (record->is_object()) {
    record->erase("slept");
    (*record)["conversation"] = conversation;
    (*record)["desktop"] = true;
    (*record)["lastActive"] = session_time_json(now_since_2001());
    if (account_dir)
      (*record)["accountDir"] = *account_dir;
    else if (accounts)
      (*record)["accountDir"] = read_active_account(*accounts).dir;
    if (auto written = write_session_meta(*folder, *record); !written) return std::unexpected(written.error());
  }
  fs::remove(*folder / "screen.ansi", error);
  log(fmt::format("{}: {} woken on conversation {}, request of {} chars", id, engine, conversation,
                  system::utf8_char_count(request)));
  return {};
}

std::optional<std::string> desktop_sessions(const fs::path& data, const std::string& name) {
  std::error_code error;
  fs::directory_iterator entries(data / "sessions", error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    auto record = read_session_meta(entry.path());
    if (!record || !record->is_object()) continue;
    auto desktop = record->find("desktop");
    auto author = record->find("author");
    if (desktop == record->end() || *desktop != true) continue;
    if (author == record->end() || !author->is_string() || author->get<std::string>() != name) continue;
    if (text_of(*record, "slept").empty()) continue;
    return system::utf8_lossy(entry.path().filename().string());
  }
  return std::nullopt;
}

}  // namespace bm::agent

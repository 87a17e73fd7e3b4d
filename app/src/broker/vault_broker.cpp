/*
 * Gives running workflows their project's saved variables in exchange for the run's token.
 * vault_broker_step takes request files from "vault-broker/requests", and serve_vault_env finds
 * the project's hub and has the token checked against the run's files before any variable is read.
 * The run counts only while the process named in its lock file exists. Apart from that path,
 * install_vault_env_source registers a lookup by hub name for code inside the app. Nothing is kept
 * between steps, and the hub list is read afresh whenever requests are waiting.
 */
#include "broker/vault_broker.h"

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "broker/session_requests.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/paths.h"
#include "vault/env_vars.h"
#include "vault/path_text.h"
#include "vault/session_env_vars.h"
#include "workflow/workflow_file.h"

namespace bm::app::broker {
namespace fs = std::filesystem;

namespace {

// One text covers an unknown project, a missing token and a wrong one, so the answer does not tell
// which check failed.
constexpr std::string_view kNoSuchRun = "No such workflow is running.";

struct BrokerRequest {
  std::string id;
  std::string op;
  std::map<std::string, std::string> args;
};

// An object (unknown keys skipped) or an array of id, op and optionally args.
std::optional<BrokerRequest> parse_broker_request(std::string_view text) {
  // The array form goes by position: ["a1","vault_env",{"project":"/p"}] means the same as an
  // object with those id, op and args. The three pointers look into the parsed value, so it must
  // outlive them.
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  const Json* id = nullptr;
  const Json* op = nullptr;
  const Json* args = nullptr;
  if (parsed->is_object()) {
    if (auto it = parsed->find("id"); it != parsed->end()) id = &*it;
    if (auto it = parsed->find("op"); it != parsed->end()) op = &*it;
    if (auto it = parsed->find("args"); it != parsed->end()) args = &*it;
  } else if (parsed->is_array() && (parsed->size() == 2 || parsed->size() == 3)) {
    id = &(*parsed)[0];
    op = &(*parsed)[1];
    if (parsed->size() == 3) args = &(*parsed)[2];
  } else {
    return std::nullopt;
  }
  if (!id || !id->is_string() || !op || !op->is_string()) return std::nullopt;
  BrokerRequest request{id->get<std::string>(), op->get<std::string>(), {}};
  if (args) {
    // Args may be left out, but when present they must be an object; unlike in the session
    // requests, a null is refused.
    if (!args->is_object()) return std::nullopt;
    for (const auto& [key, value] : args->items()) {
      if (!value.is_string()) return std::nullopt;
      request.args[key] = value.get<std::string>();
    }
  }
  return request;
}

std::string arg(const BrokerRequest& request, const std::string& key) {
  auto it = request.args.find(key);
  return it == request.args.end() ? std::string() : it->second;
}

bool same_place(std::string_view a, std::string_view b) { return vault::same_project_path(a, b); }

std::pair<bool, std::string> serve_vault_env(const fs::path& data, const std::vector<hub::ProjectHub>& hubs,
                                             const BrokerRequest& request) {
  // Each refusal goes through here, so the log line and the answer stay the same whatever the
  // cause.
  auto refuse = [] {
    system::log_line("vault", "refused saved variables to a request for a project or workflow that is not running");
    return std::make_pair(false, std::string(kNoSuchRun));
  };
  std::string project = arg(request, "project");
  std::string token = arg(request, "token");
  std::int64_t run = 0;
  // Kept apart from the number, because a run of 0 could not otherwise be told from a missing or
  // unreadable one.
  bool has_run = false;
  if (request.args.contains("workflow"))
    if (auto number = system::parse_signed_decimal<std::int64_t>(arg(request, "workflow"))) {
      run = *number;
      has_run = true;
    }
  // From here on the hub's own path is used, not the request's spelling of it, so the token check
  // and the variables refer to the same project.
  std::optional<std::string> folder;
  for (const auto& hub : hubs)
    if (hub.path && same_place(*hub.path, project)) {
      folder = *hub.path;
      break;
    }
  if (!folder || token.empty() || !has_run) return refuse();
  // Must stay ahead of the read below: the variables are fetched only once the token has matched.
  if (!check_workflow_run_token(hubs, data, *folder, run, token)) return refuse();
  auto variables = vault::project_env_variables(*folder);
  Json object = Json::object();
  for (const auto& [name, value] : variables) object[name] = value;
  // The log gets the number of variables and the folder's last name, never a name or value of a
  // variable.
  system::log_line("vault", fmt::format("gave {} saved variable(s) to workflow {} of {}", variables.size(), run,
                                        fs::path(*folder).filename().string()));
  return {true, system::json_text(object)};
}

}  // namespace

void install_vault_env_source() {
  // A hub that is not found, has no readable folder record, or has no path gives an empty map, so
  // callers see "no variables" and not an error.
  vault::set_env_var_source([](std::string_view hub_name) -> std::map<std::string, std::string> {
    auto hub = hub::project_hub_dir(system::data_dir(), hub_name);
    if (!hub) return {};
    auto folder = hub::read_folder_json(*hub);
    if (!folder || folder->path.empty()) return {};
    return vault::project_env_variables(folder->path);
  });
}

// The lock file holds the process number as decimal text; trimming lets a closing line break pass,
// so "4321" followed by one gives 4321. A missing file and unreadable text both give nothing.
std::optional<std::int64_t> read_run_lock_pid(const fs::path& workflows, std::int64_t run) {
  auto text = system::posix::read_file(workflows / "runs" / std::to_string(run) / "lock");
  if (!text) return std::nullopt;
  return system::parse_signed_decimal<std::int64_t>(system::trim(*text));
}

bool run_token_matches(const fs::path& workflows, std::int64_t run, std::string_view token) {
  auto pid = read_run_lock_pid(workflows, run);
  // Zero and negative numbers must not reach kill, where they address process groups. The upper
  // limit keeps the cast to pid_t from changing the number.
  if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 sends nothing and only tests whether the process exists. EPERM means that it does
  // exist but belongs to another user, so it counts as running.
  if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM) return false;
  if (token.size() != 64) return false;
  auto stored = system::posix::read_file(workflows / "runs" / std::to_string(run) / "token");
  // The stored token is not trimmed: the file must hold exactly 64 bytes, and a closing line break
  // would make it 65 and fail. The length checks also keep the loop below within both texts.
  if (!stored || stored->size() != 64) return false;
  // Every byte is compared, so the time taken tells nothing of where they differ.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < 64; ++i) difference |= static_cast<unsigned char>((*stored)[i] ^ token[i]);
  return difference == 0;
}

bool check_workflow_run_token(const std::vector<hub::ProjectHub>& hubs, const fs::path& data, std::string_view project,
                              std::int64_t run, std::string_view token) {
  for (const auto& hub : hubs) {
    // The first hub with this path decides. If its workflows folder is missing or the token does
    // not match, no later hub is tried.
    if (!hub.path || !same_place(*hub.path, project)) continue;
    auto workflows = workflow::workflows_dir_in(data, hub.name);
    if (!workflows) return false;
    return run_token_matches(*workflows, run, token);
  }
  return false;
}

std::size_t vault_broker_step(const fs::path& data) {
  const fs::path folder = data / "vault-broker";
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder / "requests", error))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (error || files.empty()) return 0;
  // Read only when files are waiting, then shared by all requests of this step.
  const auto hubs = hub::list_project_hubs(data);
  std::size_t answered = 0;
  for (const auto& file : files) {
    auto bytes = system::posix::read_file(file);
    // A file that cannot be read or is not valid UTF-8 stays for a later step.
    if (!bytes || !system::is_valid_utf8(*bytes)) continue;
    std::error_code ignored;
    // Removed before parsing, so malformed JSON is looked at once and goes unanswered, as it has
    // no id to answer under.
    fs::remove(file, ignored);
    auto request = parse_broker_request(*bytes);
    if (!request) continue;
    if (!is_plain_name(request->id)) {
      system::log_line("vault",
                       fmt::format("refused a broker request with an invalid id ({} bytes)", request->id.size()));
      continue;
    }
    // Stands as the answer for any op other than vault_env.
    std::pair<bool, std::string> answer{false, "Unknown request."};
    if (request->op == "vault_env") answer = serve_vault_env(data, hubs, *request);
    fs::path responses = folder / "responses";
    fs::create_directories(responses, ignored);
    fs::permissions(responses, fs::perms::owner_all, fs::perm_options::replace, ignored);
    // Replies can hold variable values, so none is written unless the folder could be limited to
    // its owner. The request is already removed by then and gets no answer.
    if (ignored) continue;
    Json reply = Json::object();
    reply["ok"] = answer.first;
    reply["text"] = answer.second;
    (void)system::write_file_atomic(responses / fmt::format("{}.json", request->id), system::json_text(reply));
    ++answered;
  }
  return answered;
}

}  // namespace bm::app::broker

/*
 * Carries out a session's request to queue a mission for a hub issue, to drop a closed issue's
 * mission, or to read its project's saved environment, and writes the answer into the session's
 * IPC folder. Each worker first settles on one result, a text or an error, and then hands it to
 * write_ipc_response once. The two hub workers go through the same gates in the same order:
 * project, issue number, hub folder, opened hub. They keep nothing between calls; what they work
 * on comes in as arguments.
 */
#include "broker/request_workers.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>

#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "hub/hub_issue.h"
#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "mission/board/start_issue_work.h"
#include "mission/abort/cancel_mission.h"
#include "mission/hub_context.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/session_env_vars.h"

namespace bm::app::broker {
namespace fs = std::filesystem;

namespace {

// A missing argument and a blank one both come back as empty text, so callers can treat either as
// left out.
std::string arg_text(const Request& request, std::string_view key) {
  auto it = request.args.find(std::string(key));
  return it == request.args.end() ? std::string() : std::string(system::trim(it->second));
}

// The engine and effort the project would give unassigned work, for what the request leaves out.
std::string default_engine(const fs::path& data, const agent::ProjectAgentDefaults& defaults) {
  // The project's own choice wins. Otherwise the engine is looked up with the PATH, and an unset
  // PATH becomes empty text because getenv then returns null.
  if (defaults.agent) return *defaults.agent;
  const char* path = std::getenv("PATH");
  return agent::engine_for_unassigned_work(data, path ? path : "");
}

// Efforts are kept per engine, so the engine must be settled before this is called. An engine
// without an entry, or an entry without an effort, gives "default".
std::string default_effort(const agent::ProjectAgentDefaults& defaults, const std::string& engine) {
  auto it = defaults.agents.find(engine);
  return it == defaults.agents.end() || !it->second.effort ? std::string("default") : *it->second.effort;
}

// At most 20 characters of a word from the request, with control characters left out,
// so a request cannot write lines of its own into the log.
std::string loggable_word(std::string_view text) {
  std::string out;
  // The cut comes before the filter, so dropped characters count towards the 20: "ab", a line
  // break and "cd" give "abcd". The cast keeps bytes above 0x7f, which would be negative, and so
  // below 0x20, where char is signed.
  for (char c : text.substr(0, 20))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}

}  // namespace

void hub_assign_worker(const fs::path& data, const fs::path& ipc_dir, const Request& request,
                       const std::string& requester, const std::optional<std::string>& project,
                       const std::optional<fs::path>& hub) {
  const std::string id_text = arg_text(request, "id");
  // Issue numbers start at 1, so 0 stands for an id that is missing or not a number.
  const auto parsed = system::parse_signed_decimal<std::int64_t>(id_text);
  // "12" gives 12, while "-3", "0" and an empty id give 0, which the checks below refuse.
  const std::int64_t issue = parsed && *parsed > 0 ? *parsed : 0;

  // A lambda called on the spot, so that each check can leave early with its error while the
  // logging and the answer below stay in one place.
  auto answer = [&]() -> std::expected<std::string, std::string> {
    if (!project || project->empty()) return std::unexpected(std::string("The session names no project."));
    if (issue == 0) return std::unexpected(std::string("hub_assign needs the issue's number."));
    if (!hub) return std::unexpected(std::string("This project has no hub in this home."));
    // The folder is checked before the hub is opened, so a folder problem is reported with its own
    // error and nothing is opened.
    if (auto folder = commands::project_folder_checked(*hub); !folder) return std::unexpected(folder.error());
    auto opened = mission::open_hub(*hub);
    if (!opened) return std::unexpected(opened.error());
    // Only work nobody has begun is handed on; an issue under way keeps its mission.
    auto stored = hub::read_hub_issue(*hub, issue);
    if (!stored) return std::unexpected(fmt::format("There is no issue #{}.", issue));
    if (stored->status != "todo")
      return std::unexpected(
          fmt::format("Issue #{} is {}, not to do.", issue, hub::column_label(stored->status)));

    auto defaults = agent::read_agent_defaults(*hub);
    std::string engine = arg_text(request, "engine");
    if (engine.empty()) engine = default_engine(data, defaults);
    // This tests the default engine as well as one named in the request. The name is cut by
    // loggable_word because the error text also goes into the log.
    if (!agent::is_engine_id(engine)) return std::unexpected(fmt::format("Unknown agent \"{}\".", loggable_word(engine)));
    std::string effort = arg_text(request, "effort");
    // Looked up only now, because the default effort depends on the engine chosen above.
    if (effort.empty()) effort = default_effort(defaults, engine);

    auto queued = mission::queue_issue_mission(*opened, issue, engine, effort, requester, "place", std::nullopt);
    if (!queued) return std::unexpected(queued.error());
    std::string ticket;
    if (auto key = hub::issue_ticket_key(*hub, queued->id)) ticket = fmt::format(" ({})", *key);
    // The queue may have put another engine in for one at its limit; name the one that runs.
    const Json* queued_engine = queued->extra.find("engine");
    // When the queued mission has no engine stored as a string, the answer names the engine asked
    // for.
    if (queued_engine && queued_engine->is_string()) engine = queued_engine->get<std::string>();
    return fmt::format("mission {}{} \"{}\" is queued to start with {}", queued->id, ticket, queued->title, engine);
  }();

  // A usable number is logged as #12; anything else is logged as the cleaned text in quotes, so
  // the log shows what was sent.
  const std::string issue_word = issue != 0 ? fmt::format("#{}", issue) : fmt::format("'{}'", loggable_word(id_text));
  if (answer)
    system::log_line("hub", fmt::format("assign asked by {} for issue {}: {}", requester, issue_word, *answer));
  else
    system::log_line("hub", fmt::format("assign asked by {} for issue {} refused: {}", requester, issue_word,
                                        answer.error()));
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
  // The answer goes first: starting the mission can take longer than the companion waits.
  if (!answer) return;
  // The hook runs on this worker's own thread. Without one the mission stays queued and is left to
  // the start queue's tick.
  if (auto step = bodies::mission_session_hooks().start_due_queued_missions) step();
  else system::log_line("hub", "the queued mission starts at the start queue's next tick");
}

void hub_drop_worker(const fs::path& ipc_dir, const Request& request, const std::string& requester,
                     const std::optional<std::string>& project, const std::optional<fs::path>& hub) {
  std::optional<std::int64_t> issue;
  // A missing id and one that does not parse both leave the issue empty, and the lambda below
  // refuses both with the same text.
  if (auto it = request.args.find("id"); it != request.args.end())
    issue = system::parse_signed_decimal<std::int64_t>(system::trim(it->second));
  // The log shows Some(12) for a parsed id and None otherwise.
  const std::string issue_word = issue ? fmt::format("Some({})", *issue) : std::string("None");

  auto answer = [&]() -> std::expected<std::string, std::string> {
    if (!project || project->empty()) return std::unexpected(std::string("The session names no project."));
    if (!issue) return std::unexpected(std::string("hub_drop needs the closed issue's id."));
    if (!hub) return std::unexpected(std::string("This project has no hub in this home."));
    if (auto folder = commands::project_folder_checked(*hub); !folder) return std::unexpected(folder.error());
    auto opened = mission::open_hub(*hub);
    if (!opened) return std::unexpected(opened.error());
    // The issue's state is not looked at here; the call decides whether its mission may be
    // dropped, and its text or error becomes the answer unchanged.
    return mission::drop_mission_of_closed_issue(*opened, *issue);
  }();

  if (answer)
    system::log_line("hub", fmt::format("drop asked by {} for issue {}: {}", requester, issue_word, *answer));
  else
    system::log_line("hub", fmt::format("drop asked by {} for issue {} refused: {}", requester, issue_word,
                                        answer.error()));
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
}

void vault_env_ipc_worker(const fs::path& data, const fs::path& ipc_dir, const Request& request,
                          const std::string& requester, const std::optional<std::string>& project) {
  // The requester and project are passed on as given, and a session without a project is left for
  // this call to judge.
  auto answer = vault::vault_env_for_session(data, requester, project);
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
}

}  // namespace bm::app::broker

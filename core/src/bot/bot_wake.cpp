/*
 * Carries out the decision a bot reached on waking and reports the outcome as one sentence.
 * run_bot_wake is the way in: it first applies two refusals, one on the lines that woke the bot
 * and one on the decision's reference, and then calls act, which picks the work by the decision's
 * type. act's helpers save alerts and start workflow runs, while the other work goes to the hub
 * and mission functions. Each outcome, refused, failed or done, is logged and returned as text.
 * decision_word and describe_decision put a decision into words without acting on it.
 */
#include "bot/bot_wake.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>

#include "agent/session_helpers.h"
#include "bot/direct_request.h"
#include "bot/ref_guard.h"
#include "bot/watch_mission.h"
#include "hub/app_events.h"
#include "hub/channel_post.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_record.h"
#include "hub/hub_folders.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

void log_bot(const std::string& message) { system::log_line("bot", message); }

// Joins several lambdas into one callable for std::visit. A decision type that none of them
// accepts does not compile, so a new type has to be handled in both act and describe_decision.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (the fuzz build's clang).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Shortens text for the sentences that report a decision; posts, issues and missions in act get
// the full text.
std::string short_text(std::string_view text) { return hub::one_line_text(text, 80); }

// GitHub items of people outside the project may be read, never acted on.
bool outside_author_line(const std::vector<std::string>& lines) {
  // One such line is enough, even among others from inside the project; an empty list gives false.
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return is_outside_author_line(line); });
}

// run_bot_wake checks just the reference returned here, so a new decision type that carries one
// has to be added.
std::optional<std::string> decision_ref(const BotDecision& decision) {
  if (auto* emit = std::get_if<EmitDecision>(&decision)) return emit->ref;
  if (auto* ask = std::get_if<AskDecision>(&decision)) return ask->ref;
  return std::nullopt;
}

// There is no default case, so a compiler can warn when a new level is left out. Info leaves the
// switch and shares the final return.
std::string alert_level_word(AlertLevel level) {
  switch (level) {
    case AlertLevel::problem: return "problem";
    case AlertLevel::done: return "done";
    case AlertLevel::info: break;
  }
  return "info";
}

// Both draws are padded to eight hex digits, so an id is 20 characters long: draws of 1 and 255
// give "bot-00000001000000ff". The id also serves as the alert's file name.
std::string new_alert_id() {
  std::random_device device;
  std::uniform_int_distribution<std::uint32_t> pick;
  return fmt::format("bot-{:08x}{:08x}", pick(device), pick(device));
}

std::expected<std::string, std::string> raise_alert(const fs::path& hub, const Bot& bot, const AlertDecision& alert) {
  std::string id = new_alert_id();
  Json doc = Json::object();
  doc["id"] = id;
  doc["bot"] = bot.name;
  doc["title"] = alert.title;
  doc["body"] = alert.text;
  doc["level"] = alert_level_word(alert.level);
  doc["channel"] = alert.channel;
  doc["at"] = hub::mission_time_now();
  // The error code is not looked at, because a folder that could not be made shows up as a failed
  // write below.
  std::error_code ec;
  fs::create_directories(hub / "alerts", ec);
  if (auto written = system::write_file_atomic(hub / "alerts" / (id + ".json"), doc.dump()); !written)
    return std::unexpected(std::string("the alert could not be saved"));
  // Raised after the file is saved, so whoever reacts to the event can already find the alert, and
  // a failed save announces nothing.
  hub::raise_alert_event(hub, id, bot.name, alert.title);
  return id;
}

// A workflow decision runs the workflow through the companion's run command, as the
// workflow page's button does; the run goes on by itself.
std::expected<void, std::string> start_workflow_child(const fs::path& hub, const fs::path& data, std::int64_t number) {
  auto zor = agent::find_zor_binary();
  if (!zor) return std::unexpected(std::string("brindlemor-zor is not installed beside the program"));
  // The run needs the project's folder both as an argument and as its working directory, so a hub
  // record without a path ends here.
  auto folder = hub::read_folder_json(hub);
  if (!folder || folder->path.empty()) return std::unexpected(std::string("the project has no folder"));
  const std::optional<fs::path> project = fs::path(folder->path);
  reliability::ChildCommand command;
  command.program = zor->string();
  command.args = {"workflow", "run", project->string(), std::to_string(number), hub.string()};
  command.cwd = *project;
  command.env_set.emplace_back("BRINDLEMOR_HOME", data.string());
  // Nobody here reads the run's output, and a pipe left unread would fill up and block the child.
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  // In a session of its own the run does not get signals meant for this program's terminal group,
  // such as Ctrl-C.
  command.new_session = true;
  auto child = reliability::start_child(command);
  if (!child) return std::unexpected(child.error());
  // The thread waits for the child so that it does not linger as a zombie, while this call returns
  // at once. Success therefore means that the run was started, not that it finished.
  if (auto reaped = reliability::start_reaper_thread("bot-workflow", std::move(*child)); !reaped)
    return std::unexpected(reaped.error());
  return {};
}

// Gives a sentence in the past tense on success, or the bare reason on failure, which run_bot_wake
// puts after "could not <word>: ".
std::expected<std::string, std::string> act(const fs::path& hub, const fs::path& data, const Bot& bot,
                                             const BotDecision& decision) {
  return std::visit(
      Overloaded{
          [&](const PassDecision& d) -> std::expected<std::string, std::string> {
            return d.why.empty() ? std::string("passed") : fmt::format("passed: {}", short_text(d.why));
          },
          [&](const SayDecision& d) -> std::expected<std::string, std::string> {
            auto posted = hub::post_channel_message(hub, d.channel, bot.name, d.text);
            if (!posted) return std::unexpected(posted.error());
            return fmt::format("posted to #{}", d.channel);
          },
          [&](const IssueDecision& d) -> std::expected<std::string, std::string> {
            auto issue = hub::create_issue(hub, d.title, d.body, bot.name);
            if (!issue) return std::unexpected(issue.error());
            return fmt::format("opened issue #{}", issue->id);
          },
          [&](const MissionDecision& d) -> std::expected<std::string, std::string> {
            // The goal is the request plus, when an issue is named, its number and title: "Do it"
            // for issue 12 "Login" becomes "Do it", a blank line and "Issue #12: Login". An issue
            // that cannot be read stops the decision before a mission is opened.
            std::string goal = d.request;
            if (d.issue) {
              auto issue = hub::read_hub_issue(hub, *d.issue);
              if (!issue) return std::unexpected(fmt::format("there is no issue #{}", *d.issue));
              goal += fmt::format("\n\nIssue #{}: {}", *d.issue, issue->title);
            }
            auto mission = open_bot_issue(hub, bot.name, d.request, goal, d.channel, {});
            if (!mission) return std::unexpected(mission.error());
            return fmt::format("started mission {}", mission->id);
          },
          [&](const AssignDecision& d) -> std::expected<std::string, std::string> {
            std::vector<std::string> done;
            // Issues are written one by one and the first failure ends the loop. If the third of
            // three cannot be read, the first two stay assigned although the result is an error.
            for (std::int64_t number : d.issues) {
              auto issue = hub::read_hub_issue(hub, number);
              if (!issue) return std::unexpected(fmt::format("there is no issue #{}", number));
              issue->assignee = bot.name;
              if (auto written = hub::write_issue(hub, *issue); !written) return std::unexpected(written.error());
              done.push_back("#" + std::to_string(number));
            }
            std::string list;
            for (const auto& each : done) list += (list.empty() ? "" : ", ") + each;
            return fmt::format("assigned {}", list);
          },
          [&](const WorkflowDecision& d) -> std::expected<std::string, std::string> {
            // Tested by its own flag, as the number alone does not tell whether one was given.
            if (!d.number_given) return std::unexpected(std::string("no workflow number was given"));
            if (auto started = start_workflow_child(hub, data, d.number); !started) return std::unexpected(started.error());
            return fmt::format("started workflow {}", d.number);
          },
          [&](const AlertDecision& d) -> std::expected<std::string, std::string> {
            auto id = raise_alert(hub, bot, d);
            if (!id) return std::unexpected(id.error());
            return fmt::format("raised {} alert {}", alert_level_word(d.level), *id);
          },
          [&](const EmitDecision& d) -> std::expected<std::string, std::string> {
            // An unset reference is passed on as empty text.
            hub::emit_app_event(hub, d.topic, d.message, d.ref.value_or(""), bot.name);
            return fmt::format("published {}", d.topic);
          },
          [&](const AskDecision& d) -> std::expected<std::string, std::string> {
            DirectRequest request;
            request.bot = d.bot;
            request.request = d.request;
            // The asking bot's name and `via` tell the receiving side that the request comes from
            // a bot.
            request.asker = bot.name;
            request.channel = d.channel;
            request.ref = d.ref;
            request.via = ReachVia::bot;
            auto mission = hand_request_to_bot(hub, data, request);
            if (!mission) return std::unexpected(mission.error());
            return fmt::format("asked @{}: mission {}", d.bot, mission->id);
          },
      },
      decision);
}

}  // namespace

std::string_view decision_word(const BotDecision& decision) {
  // Indexed by the position of the type in BotDecision, so the words must follow the order of its
  // alternatives, from "pass" at 0 to "ask" at 8. A type added or moved there needs the same
  // change here.
  static constexpr std::array<std::string_view, 9> kWords = {"pass",     "say",   "issue", "mission", "assign",
                                                              "workflow", "alert", "emit",  "ask"};
  return kWords[decision.index()];
}

// Describes what was decided, before or without doing it, so it can name no new issue, mission or
// alert id; those appear in the sentence from act.
std::string describe_decision(const BotDecision& decision) {
  return std::visit(
      Overloaded{
          [](const PassDecision& d) { return d.why.empty() ? std::string("nothing to do") : short_text(d.why); },
          [](const SayDecision& d) { return fmt::format("#{}: {}", d.channel, short_text(d.text)); },
          [](const IssueDecision& d) { return fmt::format("issue \"{}\"", short_text(d.title)); },
          [](const MissionDecision& d) {
            return d.issue ? fmt::format("mission for #{}: {}", *d.issue, short_text(d.request))
                           : fmt::format("mission: {}", short_text(d.request));
          },
          [](const AssignDecision& d) {
            std::string list;
            // The first number gets "#" and later ones ", #", so 4 and 7 give "#4, #7".
            for (auto n : d.issues) list += (list.empty() ? "#" : ", #") + std::to_string(n);
            return fmt::format("assigned {}", list);
          },
          [](const WorkflowDecision& d) {
            return d.number_given ? fmt::format("workflow {}", d.number) : std::string("workflow");
          },
          [](const AlertDecision& d) {
            return fmt::format("{} alert \"{}\"", alert_level_word(d.level), short_text(d.title));
          },
          [](const EmitDecision& d) { return fmt::format("{}: {}", d.topic, short_text(d.message)); },
          [](const AskDecision& d) { return fmt::format("@{}: {}", d.bot, short_text(d.request)); },
      },
      decision);
}

// Failures and refusals come back as ordinary text, so a caller cannot tell them from success by
// type. `lines` are used for the outside author test and are not passed on to act.
std::string run_bot_wake(const fs::path& hub, const fs::path& data, const Bot& bot, const BotDecision& decision,
                         const std::vector<std::string>& lines) {
  const std::string place = hub.filename().string();
  const std::string word(decision_word(decision));
  // A pass is let through because it changes nothing. The test stands before act since nothing
  // here could take back a post or a started run.
  if (!std::holds_alternative<PassDecision>(decision) && outside_author_line(lines)) {
    std::string text = fmt::format("{} refused {} in {}: triggered by outside GitHub author", bot.name, word, place);
    log_bot(text);
    return text;
  }
  // Applies when a reference is set; being a secret file's name or a global reference is each
  // enough to refuse.
  if (auto ref = decision_ref(decision); ref && (names_secret_file(*ref) || is_global_ref(*ref))) {
    std::string text = fmt::format("reference refused (secret or global reference): {}", *ref);
    log_bot(fmt::format("{} could not act ({}) in {}: {}", bot.name, word, place, text));
    return text;
  }
  // From here on the work may have taken effect. The log line adds the bot and the hub folder's
  // name, while the caller gets the sentence without them.
  auto done = act(hub, data, bot, decision);
  if (!done) {
    log_bot(fmt::format("{} could not act ({}) in {}: {}", bot.name, word, place, done.error()));
    return fmt::format("could not {}: {}", word, done.error());
  }
  log_bot(fmt::format("{} acted in {}: {}", bot.name, place, *done));
  return *done;
}

}  // namespace bm::bot

/*
 * Turns a workflow's bot step into a mission for the named bot and reports the result as a
 * StepOutcome. A run shares one mission: the first bot step gathers the requests, then finds or
 * makes the mission, and later steps reuse its number through call.run_mission. A run key stored
 * in the mission lets another attempt of the same run find it again while it is unmerged. Steps
 * that wait go through one lambda, which saves the run before it holds and records a merge in
 * call.mission_merged. Failures before that point come back as outcomes with not_started set.
 */
#include "bot/workflow_bot_step.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/direct_request.h"
#include "bot/mentions.h"
#include "bot/ref_resolve.h"
#include "hub/channel_post.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_record.h"
#include "hub/mission_save.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "mission/workflow_steps/mission_wait.h"
#include "mission/workflow_steps/step_command.h"
#include "system/korean_particles.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "workflow/bot_requests.h"
#include "workflow/follow_up.h"

namespace bm::bot {
namespace fs = std::filesystem;
using workflow::StepOutcome;

namespace {

void log(const std::string& line) { system::log_line("workflow", line); }

// The result is a view into the caller's text, so that text must outlive it. Repeated marks all
// go: "##dev" with '#' gives "dev", and a text made only of marks gives an empty view.
std::string_view without_leading(std::string_view text, char mark) {
  while (!text.empty() && text.front() == mark) text.remove_prefix(1);
  return text;
}

// Falls back to the plain number when the mission has no ticket key, so mission 12 shows as "#12".
std::string mission_label(const fs::path& hub, std::int64_t number) {
  return hub::issue_ticket_key(hub, number).value_or(fmt::format("#{}", number));
}

// The Korean sentence is written with both forms of each particle, and fix_korean_particles
// settles them once the names are filled in, because the right form depends on the word before it.
std::string took_it_on(std::string_view bot, std::string_view label, std::string_view channel) {
  if (system::ui_is_korean())
    return system::fix_korean_particles(
        fmt::format("@{}이(가) 작업 {}(으)로 맡았습니다. 끝나면 #{}에 결과를 남깁니다.\n", bot, label, channel));
  return fmt::format("@{} took this on as mission {}. It posts the result in #{} when it ends.\n", bot, label, channel);
}

// An outcome that made no mission: the error shown, and repeated after its prefix.
StepOutcome not_started(std::string output, std::string reason) {
  StepOutcome outcome;
  outcome.output = std::move(output);
  outcome.not_started = std::move(reason);
  return outcome;
}
// With prefix "save mission failed" and error "disk full", the step's output is "disk full" and a
// line break, while the reason reads "save mission failed: disk full".
StepOutcome failed_with(const std::string& prefix, const std::string& error) {
  return not_started(error + "\n", fmt::format("{}: {}", prefix, error));
}

// A missing, non-string or blank value, or one with nothing after its marks, means "general". The
// text is trimmed on both sides of removing the marks, so "# dev" gives "dev" and not " dev".
std::string channel_of(const workflow::Step& step) {
  const Json* value = step.extra.find("channel");
  if (!value || !value->is_string()) return "general";
  std::string channel(system::trim(without_leading(system::trim(value->get<std::string>()), '#')));
  return channel.empty() ? std::string("general") : channel;
}

// Blank counts as absent, so an empty field in the step never reaches resolve_ref, whose failure
// would end the step.
std::optional<std::string> ref_of(const workflow::Step& step) {
  const Json* value = step.extra.find("ref");
  if (!value || !value->is_string()) return std::nullopt;
  std::string ref(system::trim(value->get<std::string>()));
  if (ref.empty()) return std::nullopt;
  return ref;
}

std::string not_found_text(std::string_view name, const std::vector<Bot>& bots) {
  const bool korean = system::ui_is_korean();
  // An empty name means no bot was picked, which gets its own sentence. The format strings are
  // chosen at run time by language, hence fmt::runtime: the compiler no longer checks them, so
  // both languages must take the same arguments.
  std::string first = name.empty()
                          ? std::string(korean ? "호출할 봇을 고르지 않았습니다." : "No bot is picked for this step.")
                          : fmt::format(fmt::runtime(korean ? "@{} 봇이 없습니다." : "There is no bot @{}."), name);
  std::string second;
  if (bots.empty()) {
    second = korean ? " 봇 화면에서 봇을 먼저 만드세요." : " Make a bot on the Bots page first.";
  } else {
    std::string names;
    for (const auto& bot : bots) names += (names.empty() ? "@" : ", @") + bot.name;
    second = fmt::format(fmt::runtime(korean ? " 부를 수 있는 봇: {}" : " Bots you can call: {}"), names);
  }
  return fmt::format("{}{}\n", first, second);
}

// The first open mission a run made, found by its run key.
std::optional<hub::Mission> open_mission_of_run(const fs::path& hub, const std::string& run_key) {
  // The list entry only serves to skip merged missions cheaply. The mission's own file is then
  // read for its run key, and its status is tested again there; a file that cannot be read is
  // passed over.
  for (const auto& summary : hub::read_missions(hub)) {
    if (summary->status() == "merged") continue;
    auto mission = hub::read_mission_file(hub, summary->id);
    if (!mission || mission->status == "merged") continue;
    const Json* key = mission->extra.find("workflowRun");
    if (key && key->is_string() && key->get<std::string>() == run_key) return mission;
  }
  return std::nullopt;
}

// make_mission calls this twice, first with each number offered during the reservation and then
// with the number it got, so both documents differ only in id and time. The title comes from the
// request's first line, not from the goal, which also holds the added context.
Json new_mission_document(std::int64_t id, std::string_view request, const std::string& goal, const Bot& bot,
                          const std::string& channel, const std::string& run_key, bool awaited) {
  Json document = Json::object();
  document["id"] = id;
  document["title"] = mission::mission_title_from(mission::first_text_line(request));
  document["goal"] = goal;
  document["status"] = "planning";
  document["criteria"] = Json::array();
  const double now = hub::mission_time_now();
  // JSON has no infinity or NaN, so a time that is not finite is stored as null.
  document["created"] = std::isfinite(now) ? Json(now) : Json(nullptr);
  document["engine"] = bot.engine;
  document["auto"] = true;
  document["bot"] = bot.name;
  document["channel"] = channel;
  // open_mission_of_run compares this text exactly, so the key must be built the same way in every
  // attempt of a run.
  document["workflowRun"] = run_key;
  if (awaited) document["awaited"] = true;
  return document;
}

// The bot's new mission for the request: reserved, built, saved, linked to its issue and
// queued. Errors are the outcome to give.
std::expected<std::int64_t, StepOutcome> make_mission(const fs::path& hub, const std::string& request,
                                                      const std::string& goal, const Bot& bot,
                                                      const std::string& channel, const std::string& run_key,
                                                      bool awaited) {
  auto opened = mission::open_hub(hub);
  if (!opened) return std::unexpected(failed_with("reserve mission failed", opened.error()));
  auto number = mission::reserve_mission_number(*opened, [&](std::int64_t n) {
    return system::json_text(new_mission_document(n, request, goal, bot, channel, run_key, awaited));
  });
  if (!number) return std::unexpected(failed_with("reserve mission failed", number.error()));
  auto built = hub::mission_from_document(new_mission_document(*number, request, goal, bot, channel, run_key, awaited));
  if (!built) return std::unexpected(failed_with("mission build failed", built.error()));
  auto saved = hub::save_mission(hub, std::move(*built));
  if (!saved) return std::unexpected(failed_with("save mission failed", saved.error()));
  hub::Mission queued = std::move(*saved);
  // The issue is looked up after the first save and the mission is queued only with the second, so
  // a queued mission already carries its issue number when one was found.
  if (auto issue = hub::find_issue_number(hub, queued.id)) queued.extra.set("issue", *issue);
  queued.queued = true;
  auto requeued = hub::save_mission(hub, std::move(queued));
  if (!requeued) return std::unexpected(failed_with("queue mission failed", requeued.error()));
  return requeued->id;
}

}  // namespace

// The checks run from cheap to lasting: hub, mission already held by the run, bot, request.
// Nothing is posted or saved until the bot is known and the request is not empty.
StepOutcome run_bot_step(const workflow::StepCall& call) {
  const workflow::RunContext& context = call.context;
  const workflow::Step& step = call.step;
  const std::int64_t workflow_id = call.workflow.id;
  const bool korean = system::ui_is_korean();

  auto hub_found = workflow::hub_dir_for_project_path(context.workflows_dir);
  if (!hub_found)
    return not_started(korean ? "이 프로젝트의 허브를 찾지 못했습니다.\n" : "This project's hub could not be found.\n",
                       "no hub for bot step");
  const fs::path hub = *hub_found;
  // Workflow 7 with run 3 gives "7-3", the value stored in the mission as "workflowRun".
  const std::string run_key = fmt::format("{}-{}", workflow_id, call.run.id);
  const std::string written_name = step.bot.value_or("");
  const std::string name(without_leading(written_name, '@'));
  // The pointer may be null, which counts as not merged. The value is read once here, before
  // wait_on can set it.
  const bool merged_before = call.mission_merged && *call.mission_merged;

  // With `wait`, the step's mission is written into the run before the run holds, so a
  // window following the run sees what it waits for.
  auto wait_on = [&](std::int64_t number, std::string output) {
    output += mission::mission_wait_notice(context);
    // call.run stays as it is; the mission number and output go into a copy. The index is checked
    // because the copy may have fewer steps, and the observer hears of the copy only after it was
    // saved.
    workflow::Run shown = call.run;
    if (call.index < shown.steps.size()) {
      shown.steps[call.index].extra.set("mission", number);
      shown.steps[call.index].output = output;
    }
    if (workflow::save_run(context.workflows_dir, shown) && call.observer && *call.observer) (*call.observer)(shown);
    StepOutcome waited = mission::wait_for_mission_merge(context, call.registry_token, hub, number, workflow_id);
    StepOutcome outcome;
    outcome.output = output + waited.output;
    outcome.exit_code = waited.exit_code;
    outcome.not_started = waited.not_started;
    outcome.handoff = waited.handoff;
    outcome.stopped = waited.stopped;
    outcome.failed = waited.failed;
    outcome.mission = number;
    // Only a wait that ended with exit code 0 and was neither stopped nor failed marks the run's
    // mission as merged. Later bot steps of the run then report the merge without waiting again.
    if (waited.exit_code == 0 && !waited.stopped && !waited.failed && call.mission_merged) *call.mission_merged = true;
    return outcome;
  };

  if (call.run_mission && *call.run_mission) {
    const std::int64_t number = **call.run_mission;
    log(fmt::format("run {} of {}: step {} {} reuses mission {} (1 workflow = 1 mission)", call.run.id, call.label,
                    call.index + 1, workflow::describe_step(step), number));
    // An unset wait is not equal to true, so it means no waiting. A mission that is already merged
    // is not waited for a second time.
    if (step.wait == true && !merged_before) return wait_on(number, std::string());
    StepOutcome outcome;
    const std::string label = mission_label(hub, number);
    if (merged_before)
      outcome.output = korean ? system::fix_korean_particles(fmt::format("작업 {}이(가) 병합되었습니다.\n", label))
                              : fmt::format("Mission {} was merged.\n", label);
    else
      outcome.output = took_it_on(name, label, "general");
    outcome.exit_code = 0;
    outcome.mission = number;
    return outcome;
  }

  // One mission per run: this step carries the requests of every later bot step.
  std::vector<workflow::BotStepRequest> gathered;
  // The call must move `at` forward, since the loop has no step of its own and ends when no
  // further bot step is found.
  for (std::size_t at = call.index; auto next = workflow::next_bot_step(call.run.steps, at);)
    gathered.push_back(std::move(*next));
  std::string request = step.prompt.value_or("");
  // With fewer than two requests the step's own prompt is used unchanged. Otherwise each gets its
  // position as its number, and one that yields no line still uses its number up: if the second of
  // three is left out, the others are numbered 1 and 3.
  if (gathered.size() >= 2) {
    std::string lines;
    for (std::size_t i = 0; i < gathered.size(); ++i)
      if (auto line = workflow::numbered_request_line(gathered[i], i + 1, name))
        lines += (lines.empty() ? "" : "\n\n") + *line;
    request = std::move(lines);
    log(fmt::format("run {} of {}: bundled {} bot steps into one mission (1 workflow = 1 mission)", call.run.id,
                    call.label, gathered.size()));
  }
  // One waiting step is enough to mark the shared mission as awaited, even when the step that
  // makes it does not wait itself. Whether the run holds here still depends on this step's own
  // wait.
  bool awaited = step.wait == true;
  for (const auto& each : gathered) awaited = awaited || each.wait;

  const std::string channel = channel_of(step);
  const std::optional<std::string> ref = ref_of(step);

  const std::vector<Bot> bots = list_bots(hub_bots_location(hub));
  const std::optional<Bot> found = find_watcher(bots, name);
  if (!found) {
    log(fmt::format("bot step of {} not started: no bot '{}', {} known", workflow_id, written_name, bots.size()));
    return not_started(not_found_text(system::trim(name), bots), fmt::format("no bot {}", written_name));
  }
  const Bot& bot = *found;
  request = std::string(system::trim(request));
  if (request.empty()) {
    log(fmt::format("bot step of {} for {} not started: empty request", workflow_id, bot.name));
    return not_started(fmt::format(fmt::runtime(korean ? "@{}에게 맡길 일을 적어 주세요.\n" : "Write what @{} should do.\n"),
                                   bot.name),
                       "empty request");
  }

  StepOutcome outcome;
  // This is the path of a later attempt, where call.run_mission is empty but an earlier attempt
  // left an unmerged mission with the same key.
  if (auto open = open_mission_of_run(hub, run_key)) {
    // The number is copied first because the mission is moved into save_mission below.
    const std::int64_t number = open->id;
    // The request is added only when the goal does not contain it yet, so repeating the step does
    // not make the goal grow.
    if (open->goal.find(request) == std::string::npos) open->goal += fmt::format("\n\n---\n(@{}) {}", bot.name, request);
    if (awaited) open->extra.set("awaited", true);
    if (auto saved = hub::save_mission(hub, std::move(*open)); !saved)
      return failed_with("save mission failed", saved.error());
    log(fmt::format("bot step of {} folded into existing mission {} for run {}", workflow_id, number, run_key));
    outcome.output = took_it_on(bot.name, mission_label(hub, number), channel);
    outcome.exit_code = 0;
    outcome.mission = number;
  } else {
    // The data folder is two levels above the hub: "/d/hubs/app" gives "/d". A short relative path
    // such as "hubs/app" leaves nothing, and then the system's data folder is used.
    fs::path data = hub.parent_path().parent_path();
    if (data.empty()) data = system::data_dir();
    const system::LanguageInfo language = system::resolve_language(data);
    // The channel shows what was asked; a failed post does not hold the work back.
    (void)hub::post_channel_message(hub, channel, call.workflow.name,
                                    compose_bot_message(bot.name, call.workflow.name, request, language));

    // Context from earlier steps comes first and the resolved ref after it, with a blank line
    // between them only when both exist.
    std::string extra_context = mission::handoff_text(call.handoff);
    if (ref) {
      auto text = resolve_ref(hub, data, *ref);
      if (!text) return failed_with("bot step ref failed", text.error());
      extra_context += (extra_context.empty() ? "" : "\n\n") + *text;
    }
    const std::string goal =
        bot_mission_goal(request, extra_context, call.workflow.name, bot.name, bot.role, channel, language);
    auto number = make_mission(hub, request, goal, bot, channel, run_key, awaited);
    if (!number) return std::move(number.error());
    const std::string label = mission_label(hub, *number);
    log(fmt::format("bot step of {} handed to {} as {} (mission {})", workflow_id, bot.name, label, *number));
    outcome.output = took_it_on(bot.name, label, channel);
    outcome.exit_code = 0;
    outcome.mission = *number;
  }

  // Must come before the wait below, which returns from the function: this number is what sends
  // the run's later bot steps into the reuse branch.
  if (call.run_mission) *call.run_mission = outcome.mission;
  if (step.wait == true) return wait_on(*outcome.mission, std::move(outcome.output));
  return outcome;
}

void register_bot_step_runner(workflow::RunContext& context) { context.runners["bot"] = run_bot_step; }

}  // namespace bm::bot

/*
 * Hands a request to a named bot as a new mission, or starts the workflow whose trigger bears that
 * name. hand_request_to_bot calls reach_bot, which looks up the name, gathers the context, goes
 * through the refusals, and only then opens the mission with open_bot_issue and acknowledges it in
 * the channel. Errors travel back as text and are logged on the way. The only state held in memory
 * is the installed starter, guarded by a mutex; open missions are read from the hub on each call.
 * set_trigger_starter has to run before a trigger name can start anything.
 */
#include "bot/direct_request.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/bot_reach.h"
#include "bot/channel_rules.h"
#include "bot/handoff_guard.h"
#include "bot/judgment_prompt.h"
#include "bot/mentions.h"
#include "bot/message_polish.h"
#include "bot/ref_guard.h"
#include "bot/ref_resolve.h"
#include "hub/channel_post.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

// A bot with this many unmerged missions turns new requests away.
constexpr std::size_t kBusyMissions = 3;
constexpr std::size_t kLogCut = 80;

void log_bot(const std::string& message) { system::log_line("bot", message); }

// A static inside the function is built on first use, so a starter can be installed during static
// initialization without depending on the order of source files.
std::mutex& starter_mutex() {
  static std::mutex m;
  return m;
}
// Gives a reference to the shared starter; hold starter_mutex while reading or replacing it.
TriggerStarter& starter() {
  static TriggerStarter s;
  return s;
}

// The helper turns the limit into a byte length for substr, so that a cut does not split a UTF-8
// character.
std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, mission::utf8_prefix_bytes(text, n)));
}

std::string_view drop_leading(std::string_view text, char mark) {
  while (!text.empty() && text.front() == mark) text.remove_prefix(1);
  return text;
}

std::string polished_reply(std::string_view text, const fs::path& data) {
  const system::LanguageInfo language = system::resolve_language(data);
  PolishedMessage polished = polish_bot_message(system::fix_korean_particles(text), language.code);
  // When polishing leaves nothing, the unpolished text goes out, so the bot does not answer with a
  // blank message.
  return polished.text.empty() ? std::string(text) : polished.text;
}

std::string joined_numbers(const std::vector<std::int64_t>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) out += (i ? ", " : "") + std::to_string(numbers[i]);
  return out;
}

// Holds one of two outcomes: a mission when a bot took the request, or no mission and the two
// numbers when a workflow ran.
struct Reached {
  std::optional<hub::Mission> mission;
  std::int64_t workflow = 0, run = 0;  // when the name was a workflow's trigger
};

// Does the whole hand-over and returns at the first refusal. `logged` becomes true when this
// function has written the outcome of a workflow start itself, which keeps hand_request_to_bot
// from logging the refusal again.
std::expected<Reached, std::string> reach_bot(const fs::path& hub, const fs::path& data, const DirectRequest& in,
                                              bool& logged) {
  const std::string name(drop_leading(system::trim(in.bot), '@'));
  const std::string place = hub.filename().string();
  const std::string via(reach_via_label(in.via));
  const std::string ref_note = in.ref ? fmt::format(" (ref {})", first_chars(*in.ref, kLogCut)) : std::string();
  const std::string asker_cut = first_chars(in.asker, kLogCut);

  const BotsLocation location = hub_bots_location(hub);
  std::vector<Bot> bots = list_bots(location);
  std::optional<Bot> found = find_watcher(bots, name);
  // A bot that does not cover this project counts as not found, so the name can still match a
  // workflow trigger below.
  if (found && !bot_covers_project(*found, place)) found.reset();
  if (!found) {
    // For a hub folder such as "/a/hub/shop" the parent is named "hub", so the root is "/a"; for
    // other layouts the data folder serves as the root.
    const fs::path root = hub.parent_path().filename() == "hub" ? hub.parent_path().parent_path() : data;
    // Reached only when no bot answers to the name here, so a bot wins over a workflow trigger of
    // the same name.
    if (auto number = workflow_watching_as(root, place, name)) {
      // The run gets the text "@name request". Its origin is the full ref when there is one,
      // otherwise the label of the way the request came in.
      std::optional<std::int64_t> run =
          start_trigger_run(hub, data, *number, fmt::format("@{} {}", name, system::trim(in.request)),
                            in.ref ? std::string_view(*in.ref) : std::string_view(via), asker_cut);
      logged = true;
      if (run) {
        log_bot(fmt::format("bot reach via {}: @{} in {} by {}{} -> workflow {} run {} (its trigger, no bot)", via,
                            name, place, asker_cut, ref_note, *number, *run));
        return Reached{std::nullopt, *number, *run};
      }
      log_bot(fmt::format("bot reach via {}: @{} in {} by {}{} refused: workflow {} did not start", via, name, place,
                          asker_cut, ref_note, *number));
      return std::unexpected(fmt::format("Workflow #{} (@{}) did not start.", *number, name));
    }
    std::string names;
    for (const auto& bot : bots) names += (names.empty() ? "@" : ", @") + bot.name;
    return std::unexpected(fmt::format("There is no bot {}.{}", name,
                                       bots.empty() ? std::string(" Make one with bot_create.")
                                                    : fmt::format(" Bots: {}.", names)));
  }
  const Bot bot = *found;
  const std::string request(system::trim(in.request));
  if (request.empty()) return std::unexpected(std::string("request is empty: say what the bot should do."));
  std::string channel(drop_leading(system::trim(in.channel), '#'));
  if (channel.empty()) channel = "general";

  // The ref comes first and the note second. Either one failing refuses the whole request, so a
  // bot does not start work without material it was pointed to.
  std::vector<std::string> context;
  if (in.ref && !system::trim(*in.ref).empty()) {
    auto text = resolve_ref(hub, data, *in.ref, in.worktree);
    if (!text) return std::unexpected(text.error());
    context.push_back(std::move(*text));
  }
  if (in.note) {
    auto text = stdin_note(*in.note);
    if (!text) return std::unexpected(text.error());
    if (!text->empty()) context.push_back(std::move(*text));
  }
  std::string context_text;
  // A blank line separates the two parts; a single part gets no separator.
  for (const auto& part : context) context_text += (context_text.empty() ? "" : "\n\n") + part;

  // Compared in lower case, so "Max" cannot ask "max".
  if (system::to_lower(in.asker) == system::to_lower(bot.name))
    return std::unexpected(fmt::format("@{} cannot ask itself.", bot.name));

  // Callers can switch this check off with `check_handoff`. It comes before the mission is opened,
  // so a refused hand-over leaves no mission behind.
  if (in.check_handoff) {
    std::vector<std::string> names;
    for (const auto& each : bots) names.push_back(each.name);
    ChannelPosition position;
    // The position names a message only when the request was carried by one; otherwise it keeps
    // its default.
    if (in.message) position = {true, *in.message};
    if (!check_bot_handoff_pair(hub, channel, position, in.asker, bot.name, names)) {
      log_bot(fmt::format("{} asked by {} in {}/{} refused: handoff limit", bot.name, in.asker, place, channel));
      return std::unexpected(fmt::format(
          "Not handed to @{}: agents passed work along too often in #{}. It resumes when a person writes there.",
          bot.name, channel));
    }
  }

  const bool korean = system::ui_is_korean();
  std::vector<std::int64_t> open = bot_open_missions(hub, bot.name);
  // With missions 4, 7 and 9 open, the bot says in the channel that it is busy with "4, 7, 9" and
  // the request is refused. No mission is queued for later, so the asker has to ask again.
  if (open.size() >= kBusyMissions) {
    std::string reply = korean ? fmt::format("지금 작업 {}을(를) 하고 있어 새 요청은 받지 못했습니다. 하나가 끝나면 다시 불러 주세요.",
                                             joined_numbers(open))
                               : fmt::format("I am busy with missions {}, so I did not take this one. Ask again when "
                                             "one has ended.",
                                             joined_numbers(open));
    reply = polished_reply(reply, data);
    (void)hub::post_channel_message(hub, channel, bot.name, reply);
    log_bot(fmt::format("{} asked by {} in {}/{} but busy with {} missions: not taken", bot.name, in.asker, place,
                        channel, open.size()));
    return std::unexpected(fmt::format("@{}: {}", bot.name, reply));
  }

  std::vector<std::pair<std::string, Json>> extra;
  // The asker is recorded only when the name is not one that stands for the user, as is_self_name
  // decides.
  if (!system::is_self_name(in.asker)) extra.emplace_back("asker", Json(in.asker));
  if (in.message) extra.emplace_back("message", Json(*in.message));

  // Only the role is taken from this copy; the name and the engine used below come from the bot as
  // it was listed.
  const Bot described = bot_linked_workflow(hub, bot);
  const system::LanguageInfo language = system::resolve_language(data);
  const std::string goal =
      bot_mission_goal(request, context_text, in.asker, bot.name, described.role, channel, language);

  // The mission is opened before the acknowledgement because the message quotes its number.
  auto mission = open_bot_issue(hub, bot.name, request, goal, channel, extra);
  if (!mission) return std::unexpected(mission.error());

  std::string ack = korean ? fmt::format("작업 {}(으)로 맡았습니다. 끝나면 여기에 결과를 남기겠습니다.", mission->id)
                           : fmt::format("Taking this on as mission {}. I will post the result here when it ends.",
                                         mission->id);
  // A failed acknowledgement is only logged. The mission already exists at this point, so
  // reporting an error would make the caller think the work was not taken.
  if (auto posted = hub::post_channel_message(hub, channel, bot.name, polished_reply(ack, data)); !posted)
    log_bot(fmt::format("{} could not say it took mission {} in {}: {}", bot.name, mission->id, place, posted.error()));
  log_bot(fmt::format("{} took a direct request from {} in {}/{} as mission {} ({}{})", bot.name, in.asker, place,
                      channel, mission->id, bot.engine, context_text.empty() ? "" : ", with a ref note"));
  return Reached{std::move(*mission), 0, 0};
}

}  // namespace

// The enum value is the index into the table, so the labels must keep the order of ReachVia:
// webhook is 4 and gives the fifth label. A new way in needs its label at the same position and a
// larger array size.
std::string_view reach_via_label(ReachVia via) {
  static constexpr std::array<std::string_view, 16> kLabels = {
      "channel", "hq", "mcp", "cli", "webhook", "issue", "schedule", "mail",
      "link", "mobile", "calendar", "doc", "crm", "workflow", "bot", "app"};
  return kLabels[static_cast<std::size_t>(via)];
}

// Replaces the earlier starter; an empty function removes it, and start_trigger_run then gives
// none.
void set_trigger_starter(TriggerStarter next) {
  std::lock_guard lock(starter_mutex());
  starter() = std::move(next);
}

std::optional<std::int64_t> start_trigger_run(const fs::path& hub, const fs::path& data, std::int64_t number,
                                              std::string_view text, std::string_view origin, std::string_view asker) {
  // The starter is copied under the lock and called after it is released. A long start therefore
  // does not block others, and a starter that itself calls set_trigger_starter does not deadlock.
  TriggerStarter start;
  {
    std::lock_guard lock(starter_mutex());
    start = starter();
  }
  if (!start) return std::nullopt;
  return start(hub, data, number, text, origin, asker);
}

// The request stays first and unchanged. The closing paragraph in parentheses tells the bot who
// asked, what its role is and how to write for the channel, so the mission can be worked on from
// its goal alone.
std::string bot_mission_goal(std::string_view request, std::string_view extra_context, std::string_view asker,
                             std::string_view bot_name, std::string_view role, std::string_view channel,
                             const system::LanguageInfo& language) {
  std::string goal(request);
  if (!extra_context.empty()) goal += fmt::format("\n\n{}", extra_context);
  goal += fmt::format(
      "\n\n({} asked @{} in the channel {}. You are @{}: {} Brindlemor posts the outcome to the channel {} when the "
      "mission ends. {})",
      asker, bot_name, channel, bot_name, role, channel, channel_message_rules(language.code, language.english_name));
  return goal;
}

std::string compose_bot_message(std::string_view bot_name, std::string_view asker, std::string_view request,
                                const system::LanguageInfo& language) {
  if (language.code.starts_with("ko")) return fmt::format("@{}님, {}의 요청입니다: {}", bot_name, asker, request);
  return fmt::format("@{}, {} asks you: {}", bot_name, asker, request);
}

// Names are compared in lower case and missions without a bot are skipped. Every status but
// "merged" counts as open, so such missions use up the busy limit in reach_bot.
std::vector<std::int64_t> bot_open_missions(const fs::path& hub, std::string_view bot_name) {
  std::vector<std::int64_t> out;
  const std::string wanted = system::to_lower(bot_name);
  for (const auto& summary : hub::read_missions(hub)) {
    auto bot = summary->bot();
    if (!bot || system::to_lower(*bot) != wanted || summary->status() == "merged") continue;
    out.push_back(summary->id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<hub::Mission, std::string> open_bot_issue(const fs::path& hub, std::string_view bot_name,
                                                        std::string_view request, std::string_view goal,
                                                        std::string_view channel,
                                                        const std::vector<std::pair<std::string, Json>>& extra) {
  auto opened = mission::open_hub(hub);
  if (!opened) return std::unexpected(opened.error());
  auto made = mission::create_mission(*opened, goal, std::nullopt);
  if (!made) return std::unexpected(made.error());
  hub::Mission m = std::move(*made);
  // The title is made from the first line of the request rather than from the goal, which also
  // carries context and channel rules.
  m.title = mission::mission_title_from(mission::first_text_line(system::trim(request)));
  // These fields are set before the save below so that they are stored with the mission;
  // bot_open_missions later finds it by its bot.
  m.extra.set("bot", Json(std::string(bot_name)));
  m.extra.set("channel", Json(std::string(channel)));
  for (const auto& [key, value] : extra) m.extra.set(key, value);
  return hub::save_mission(hub, std::move(m));
}

std::expected<hub::Mission, std::string> hand_request_to_bot(const fs::path& hub, const fs::path& data,
                                                             const DirectRequest& request) {
  bool logged = false;
  auto reached = reach_bot(hub, data, request, logged);
  const std::string name(drop_leading(system::trim(request.bot), '@'));
  // Built here once more from the request, so that a refusal and a success begin their log line
  // alike.
  const std::string head = fmt::format("bot reach via {}: @{} in {} by {}{}", reach_via_label(request.via), name,
                                       hub.filename().string(), first_chars(request.asker, kLogCut),
                                       request.ref ? fmt::format(" (ref {})", first_chars(*request.ref, kLogCut))
                                                   : std::string());
  if (!reached) {
    // Only the first line of the error goes to the log, which keeps the entry short; the caller
    // still gets the full text.
    if (!logged) log_bot(fmt::format("{} refused: {}", head, mission::first_text_line(reached.error())));
    return std::unexpected(reached.error());
  }
  // A workflow run has no mission to return, so it comes back on the error side, with a sentence
  // naming the workflow and the run that started. reach_bot has already logged it.
  if (!reached->mission)
    return std::unexpected(
        fmt::format("@{} is workflow #{}'s trigger: it ran as run {}, no mission.", name, reached->workflow, reached->run));
  log_bot(fmt::format("{} -> mission {}", head, reached->mission->id));
  return std::move(*reached->mission);
}

}  // namespace bm::bot

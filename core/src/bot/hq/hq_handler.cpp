/*
 * Takes one order from its text to a finished record. It gathers the HQs, project digests and chat
 * context, then tries the cheapest decision first: a model command, an appearance switch, the
 * commander engine, and keyword rules when the engine fails. The chosen action is applied to the
 * order, which was cleared of earlier results beforehand, and the order is returned to the caller.
 * The status and hold replies are built here too, and the rules use both.
 */
#include "bot/hq/hq_handler.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "agent/limit_status.h"
#include "bot/hq/hq_action.h"
#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_manage.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_model_command.h"
#include "bot/hq_images.h"
#include "bot/hq_model.h"
#include "hub/hub_folders.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

std::string tr(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

// Compared as substrings of the lowered text, so each entry must be in lower case, and a longer
// word such as "statuses" matches as well.
constexpr std::string_view kStatusWords[] = {"현황",     "상황",         "상태",     "어떻게 돼", "뭐 하고", "status",
                                             "progress", "what's going", "going on", "how is",    "how are"};

bool asks_for_status(std::string_view text) {
  std::string lowered = system::to_lower(text);
  return std::any_of(std::begin(kStatusWords), std::end(kStatusWords),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

std::string count_line(const ProjectMissionCounts& entry) {
  return fmt::format("- {}: {} {} · {} {} · {} {}", entry.name, tr("running", "진행"), entry.running,
                     tr("waiting", "대기"), entry.waiting, tr("blocked", "막힘"), entry.blocked);
}

std::int64_t now_ms() { return std::max<std::int64_t>(system::unix_time_ms(), 0); }

// An empty action is a valid outcome, reached when the rules find nothing to do and there is no
// project. The two flags are copied to the order as fallback and held.
struct Decision {
  std::optional<HqAction> action;
  std::vector<std::string> remember;
  bool by_rules = false;
  bool held = false;
};

// The keyword rules, when the engine gave no usable decision.
Decision rules_decision(const fs::path& data, std::int64_t id, std::string_view text, const std::vector<Hq>& hqs,
                        const std::vector<ProjectDigest>& digests, const CommanderContext& context,
                        std::string_view engine_error) {
  Decision decision;
  decision.by_rules = true;
  auto parsed = parse_management_order(text, hqs, digests);
  bool route = parsed && std::holds_alternative<RouteAct>(*parsed);
  std::string label;
  // The order of the branches matters. A management act other than a route wins outright; a status
  // question comes next, so a text that parses as a route but contains "status" gets a status
  // reply. Only then is the route taken.
  if (parsed && !route) {
    decision.action = parsed;
    label = action_act(*parsed);
  } else if (asks_for_status(text)) {
    decision.action = ReplyAct{hq_status_reply(hqs, context.missions)};
    label = "reply";
  } else if (route) {
    decision.action = parsed;
    label = "route";
  } else if (digests.empty()) {
    label = "nothing";
  } else {
    // There are projects but no rule fits, so the user is told that the decision will be made
    // later, and held marks the order as still undecided.
    decision.action = ReplyAct{hq_hold_reply(data, engine_error)};
    decision.held = true;
    label = "held for an engine";
  }
  system::log_line("hq", fmt::format("order {}: fallback used: {}", id, label));
  return decision;
}

// Gives log text such as "app:12, web:-", where the dash marks a route without a mission.
std::string routes_text(const std::vector<Route>& routes) {
  std::string out;
  for (const auto& route : routes) {
    if (!out.empty()) out += ", ";
    out += route.project + ":" + (route.mission ? std::to_string(*route.mission) : std::string("-"));
  }
  return out;
}

// "%m-%d %H:%M" of a Unix time in local time; none when it cannot be shown.
std::optional<std::string> local_minute(double seconds) {
  std::int64_t whole = 0;
  if (!std::isnan(seconds)) {
    // The largest int64 rounds up to 2^63 as a double, so the test must be >= : casting 2^63
    // itself would be undefined. NaN skips the block and leaves 0.
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    whole = seconds >= kMax    ? std::numeric_limits<std::int64_t>::max()
            : seconds <= -kMax ? std::numeric_limits<std::int64_t>::min()
                               : static_cast<std::int64_t>(seconds);
  }
  std::int64_t shifted = 0;
  // Adding the offset first lets gmtime_r produce local clock time: 0 seconds at an offset of
  // 32400 reads "01-01 09:00". A sum that overflows gives none.
  if (__builtin_add_overflow(whole, static_cast<std::int64_t>(system::local_utc_offset(whole)), &shifted))
    return std::nullopt;
  // Years the calendar reading below can hold.
  if (shifted < -62135596800 || shifted > 253402300799) return std::nullopt;
  std::time_t t = static_cast<std::time_t>(shifted);
  std::tm calendar{};
  if (!gmtime_r(&t, &calendar)) return std::nullopt;
  char text[32];
  if (std::strftime(text, sizeof text, "%m-%d %H:%M", &calendar) == 0) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string hq_status_reply(const std::vector<Hq>& hqs, const std::vector<ProjectMissionCounts>& counts) {
  if (counts.empty()) return tr("There is no project yet.", "아직 프로젝트가 없습니다.");
  std::vector<std::string> lines;
  auto held_by = [](const Hq& hq, const std::string& key) {
    return std::find(hq.projects.begin(), hq.projects.end(), key) != hq.projects.end();
  };
  // An HQ with no counted project gets no heading, and a project held by two HQs is listed under
  // both.
  for (const auto& hq : hqs) {
    std::vector<std::string> entries;
    for (const auto& entry : counts)
      if (held_by(hq, entry.key)) entries.push_back(count_line(entry));
    if (entries.empty()) continue;
    lines.push_back(hq.name);
    lines.insert(lines.end(), entries.begin(), entries.end());
  }
  // Projects that no HQ holds are gathered last under a heading of their own, so each counted
  // project shows up somewhere in the reply.
  std::vector<std::string> free;
  for (const auto& entry : counts)
    if (std::none_of(hqs.begin(), hqs.end(), [&](const Hq& hq) { return held_by(hq, entry.key); }))
      free.push_back(count_line(entry));
  if (!free.empty()) {
    lines.push_back(tr("Under the Zoderiz UD", "총사령부 직할"));
    lines.insert(lines.end(), free.begin(), free.end());
  }
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

std::string hq_hold_reply(const fs::path& data, std::string_view engine_error) {
  // The reason is recognised by its wording, so engine errors about limits must keep the phrase
  // "usage limit" or the user gets the general message.
  if (engine_error.find("usage limit") == std::string_view::npos)
    return tr("No agent answered to decide it. I will decide it again and answer here.",
              "판단할 에이전트가 답하지 않았습니다. 다시 판단해 이 자리에 답하겠습니다.");
  const std::string no_time = tr(
      "Every agent that could decide this is at its usage limit. As soon as usage comes back, I will decide it again "
      "and answer here.",
      "지금은 판단할 에이전트가 모두 사용 한도에 걸려 있습니다. 한도가 풀리는 대로 이 말을 다시 판단해 이 자리에 "
      "답하겠습니다.");
  double now =
      std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::optional<double> reset;
  for (const auto& engine : agent::read_agent_priority(data)) {
    auto views = agent::cached_engine_limits(data, engine, now);
    auto status = agent::engine_limit_status(data, engine, views, now);
    // Keeps the earliest reset still ahead, since one engine coming back is enough to decide. With
    // resets at 14:00 and 12:30 the reply names 12:30. If none is known, the reply gives no time.
    if (status.limited && status.until > now && (!reset || status.until < *reset)) reset = status.until;
  }
  if (!reset) return no_time;
  auto when = local_minute(*reset);
  if (!when) return no_time;
  return fmt::format("{} {}{}",
                     tr("Every agent that could decide this is at its usage limit. When usage comes back at",
                        "지금은 판단할 에이전트가 모두 사용 한도에 걸려 있습니다. 한도가 풀리는"),
                     *when,
                     tr(", I will decide it again and answer here.", "에 이 말을 다시 판단해 이 자리에 답하겠습니다."));
}

Order handle_hq_order(const fs::path& data, Order order, const CommanderEngine& engine) {
  const auto started = std::chrono::steady_clock::now();
  const std::string text = order.text;
  auto hqs = list_hqs(data);
  auto digests = project_digests(data, hqs);
  auto hubs = hub::list_project_hubs(data);
  CommanderContext context = gather_commander_context(data, hubs, text);
  // Leaves only earlier orders as context, so neither this order nor one still "thinking" is
  // quoted to the engine as past chat.
  std::erase_if(context.chat, [&](const Order& past) { return past.id >= order.id || past.kind == "thinking"; });

  std::optional<Decision> decision;
  // Orders with agent set skip both shortcuts and go straight to the engine.
  if (!order.agent) {
    if (auto reply = answer_model_command(data, text)) {
      // Read after the command has run, so the order records the model and effort as they stand
      // afterwards.
      ChatModelChoice choice = read_chat_model(data);
      order.kind = "reply";
      order.reply = *reply;
      order.line = summary_line(*reply);
      order.routes.clear();
      order.run.clear();
      order.task.clear();
      order.say.clear();
      order.place.clear();
      order.fallback = order.held = false;
      order.model = choice.model;
      order.effort = choice.effort;
      order.updated_at = now_ms();
      system::log_line("hq", fmt::format("order {}: slash command handled synchronously", order.id));
      return order;
    }
    if (auto mode = parse_appearance_order(text, hqs, digests)) {
      system::log_line("hq", fmt::format("order {}: direct appearance switch -> {}", order.id, *mode));
      decision = Decision{SettingAct{"appearance", *mode}, {}, false, false};
    }
  }
  if (!decision) {
    // The engine sees the text with its pictures, while the rules below work on the plain text.
    // The engine's error is handed on because the hold reply depends on it.
    auto asked =
        ask_commander(data, order.id, order_text_with_pictures(data, order), hqs, digests, hubs, context, engine);
    if (asked)
      decision = Decision{std::move(asked->action), std::move(asked->remember), false, false};
    else
      decision = rules_decision(data, order.id, text, hqs, digests, context, asked.error());
  }

  // Clears what an earlier pass may have left before the action is applied; doing it afterwards
  // would wipe the new result. "route" is the kind the order starts with.
  order.kind = "route";
  order.line.clear();
  order.reply.clear();
  order.routes.clear();
  order.run.clear();
  order.task.clear();
  order.say.clear();
  order.place.clear();
  order.fallback = decision->by_rules;
  order.held = decision->held;
  order.updated_at = now_ms();
  apply_hq_action(data, order, decision->action, hqs, digests);
  // Orders with agent set add nothing to the memory. For the others, only facts that
  // remember_hq_memo returns are listed on the order, in the wording it stored.
  if (!order.agent)
    for (const auto& fact : decision->remember)
      if (auto kept = remember_hq_memo(data, fact)) order.remembered.push_back(kept->text);
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  system::log_line(
      "hq", fmt::format("order {} done in {}ms: {} -> {}{}{}", order.id, elapsed, order.kind, routes_text(order.routes),
                        decision->by_rules ? " (rules)" : "", decision->held ? " (held)" : ""));
  return order;
}

}  // namespace bm::bot

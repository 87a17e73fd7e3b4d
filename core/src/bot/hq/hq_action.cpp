/*
 * Carries out the action chosen for an order and records the outcome in the order itself: its
 * kind, the short line, the reply and the fields for runs and memos. apply_hq_action first lowers
 * or refuses what an agent's order may not do, then picks one handler by the action's type;
 * changes to HQs share apply_hq_change. When such a change fails, the order's text is parsed once
 * more and may still end as routed missions. Handlers change the order in place and report
 * failures in its text or the log, not to the caller.
 */
#include "bot/hq/hq_action.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

#include "bot/hq/hq_change.h"
#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_route.h"
#include "bot/message_polish.h"
#include "hub/hub_folders.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

std::string tr(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

std::string no_project_to_send() {
  return tr("There is no project to send it to. Add a project first.",
            "보낼 프로젝트가 없습니다. 먼저 프로젝트를 추가하세요.");
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The most recently active project; on a tie the later one in the list wins.
std::optional<std::string> latest_project(const std::vector<ProjectDigest>& projects) {
  const ProjectDigest* best = nullptr;
  for (const auto& project : projects)
    if (!best || std::strong_order(project.last_activity, best->last_activity) >= 0) best = &project;
  if (!best) return std::nullopt;
  return best->key;
}

// The agent-order rule: work and replies pass, changes are refused, a run is lowered.
std::optional<HqAction> screen_agent_action(const Order& order, const std::optional<HqAction>& action,
                                            const std::vector<ProjectDigest>& projects) {
  // No action passes through as well; apply_hq_action answers that case itself.
  if (!action || std::holds_alternative<RouteAct>(*action) || std::holds_alternative<ReplyAct>(*action)) return action;
  if (const auto* run = std::get_if<RunAct>(&*action)) {
    std::optional<std::string> project = run->project ? run->project : latest_project(projects);
    if (project) {
      system::log_line("hq", fmt::format("order {}: an agent session asked for a direct run with every permission; "
                                         "lowered to a mission",
                                         order.id));
      // Keeps the task but not the run's `say`; the order then goes through routing like any other
      // mission.
      return RouteAct{{RouteMission{*project, run->task}}};
    }
    system::log_line("hq", fmt::format("order {}: an agent session asked for a direct run with every permission; "
                                       "lowered to a reply",
                                       order.id));
    return ReplyAct{no_project_to_send()};
  }
  system::log_line("hq", fmt::format("order {}: an agent session asked for {}; refused, only the user's HQ page or "
                                     "phone changes HQs and memos",
                                     order.id, action_act(*action)));
  return ReplyAct{tr("Only the user can change the HQs and what the Zoderiz UD remembers, on the HQ page or the phone.",
                     "HQ 설정과 기억은 사용자가 HQ 화면이나 폰에서만 바꿀 수 있습니다.")};
}

void apply_reply(const fs::path& data, Order& order, const ReplyAct& reply) {
  std::string text = polish_multiline_message(reply.text, system::resolve_language(data).code, 4000);
  // Polishing can leave nothing; the raw text is then used, so the reply isn't lost.
  if (text.empty()) text = reply.text;
  order.kind = "reply";
  order.line = summary_line(text);
  order.reply = std::move(text);
}

// Starts nothing itself: it sets the state to "running" or "failed". An empty place marks the lack
// of a project, which happens with no projects at all or when the run names an empty one; the
// latter gets no substitute.
void apply_run(Order& order, const RunAct& run, const std::vector<ProjectDigest>& projects) {
  order.kind = "run";
  order.task = run.task;
  order.say = run.say;
  order.place = run.project ? *run.project : latest_project(projects).value_or("");
  if (order.place.empty()) {
    order.run = "failed";
    order.reply = tr("There is no project to run it in. Add a project first.",
                     "실행할 프로젝트가 없습니다. 먼저 프로젝트를 추가하세요.");
  } else {
    order.run = "running";
    order.reply.clear();
  }
  order.line = !order.say.empty() ? order.say : tr("Running it myself:", "직접 실행:") + " " + summary_line(order.task);
}

// Facts are stored one by one: a refused one is logged and the rest still go in. The reply quotes
// the text of the memo that was kept, not the fact as asked.
void apply_remember(const fs::path& data, Order& order, const RememberAct& remember) {
  order.kind = "memory";
  for (const auto& fact : remember.facts) {
    auto kept = remember_hq_memo(data, fact);
    if (kept)
      order.remembered.push_back(kept->text);
    else
      system::log_line("hq", fmt::format("order {}: not remembered: {}", order.id, kept.error()));
  }
  order.reply = order.remembered.empty() ? tr("There was nothing to remember.", "기억할 내용이 없습니다.")
                                         : tr("Remembered:", "기억했습니다:") + " " + join(order.remembered, " · ");
  order.line = order.reply;
}

// Each fact is matched against the memos left by the one before, so a memo fitting two facts is
// listed once.
void apply_forget(const fs::path& data, Order& order, const ForgetAct& forget) {
  order.kind = "memory";
  for (const auto& fact : forget.facts)
    for (auto& memo : forget_matching_memos(data, fact)) order.forgot.push_back(std::move(memo.text));
  order.reply = order.forgot.empty() ? tr("I remember nothing like that.", "그런 기억은 없습니다.")
                                     : tr("Forgotten:", "잊었습니다:") + " " + join(order.forgot, " · ");
  order.line = order.reply;
}

// The one appearance value the stored settings hold, checked as every setting is.
std::expected<std::string, std::string> set_appearance(const fs::path& data, std::string_view value) {
  auto normalized = system::normalize_setting("appearance", value);
  if (!normalized) return std::unexpected(normalized.error());
  if (auto applied = system::apply_setting(data, "appearance", normalized->value); !applied)
    return std::unexpected(applied.error());
  // Read back from the settings, so the confirmation names what was stored; an empty result stands
  // for following the system.
  return system::load_settings(data).appearance.value_or("");
}

// The described name decides, not the one in the action. Appearance is applied here directly;
// other settings go through request_setting_change, whose answer or error becomes the reply.
void apply_setting_act(const fs::path& data, Order& order, const SettingAct& setting) {
  order.kind = "reply";
  auto info = system::describe_setting(setting.name);
  if (info && info->name == "appearance") {
    auto stored = set_appearance(data, setting.value);
    if (!stored) {
      order.reply = stored.error();
    } else {
      if (*stored == "light")
        order.reply = tr("Switched appearance to light mode.", "라이트 모드로 전환했습니다.");
      else if (*stored == "dark")
        order.reply = tr("Switched appearance to dark mode.", "다크 모드로 전환했습니다.");
      else
        order.reply = tr("Switched appearance to follow the system.", "시스템 모드에 맞추도록 전환했습니다.");
      system::log_line("hq", fmt::format("order {}: appearance switched to {}", order.id,
                                         stored->empty() ? std::string("system") : *stored));
    }
  } else {
    auto changed = system::request_setting_change(data, setting.name, setting.value, "king");
    order.reply = changed ? *changed : changed.error();
  }
  order.line = summary_line(order.reply);
}

// Projects under the Zoderiz UD that fit the new HQ's name and purpose, best first.
std::vector<std::string> fitting_projects(const fs::path& data, const HqCreate& create,
                                          const std::vector<ProjectDigest>& projects) {
  std::string text = create.name + " " + create.purpose;
  auto hqs = list_hqs(data);
  std::vector<std::pair<int, std::string>> scored;
  for (const auto& project : projects) {
    // A project already in an HQ stays there; a new HQ doesn't draw it away by fit.
    if (project.hq) continue;
    if (int score = project_fit_score(text, project, hqs); score > 0) scored.emplace_back(score, project.key);
  }
  // Stable, so equal scores keep the order of the project list: scores 2, 5, 2 give the second
  // project, then the first, then the third.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> keys;
  for (auto& [score, key] : scored) keys.push_back(std::move(key));
  return keys;
}

// `action` must hold one of the four HQ changes: the three checked here or HqRemove, which is
// fetched without a check, so another type would throw. Gives the line to show, or the error of
// the change that failed.
std::expected<std::string, std::string> apply_hq_change(const fs::path& data, const HqAction& action,
                                                        const std::vector<ProjectDigest>& projects) {
  auto with_projects = [&](std::string_view label, const Hq& hq) {
    return fmt::format("{} {} ({})", label, hq.name, project_names_text(data, hq.projects));
  };
  if (const auto* create = std::get_if<HqCreate>(&action)) {
    // A given list is used even when empty; only a missing one is filled by fit.
    auto keys = create->projects ? *create->projects : fitting_projects(data, *create, projects);
    auto made = create_hq(data, create->name, create->purpose, keys);
    if (!made) return std::unexpected(made.error());
    return with_projects(tr("HQ created:", "사령부 만듦:"), *made);
  }
  if (const auto* update = std::get_if<HqUpdate>(&action)) {
    auto changed = change_hq(data, update->hq, update->name, update->purpose, update->add, update->remove);
    if (!changed) return std::unexpected(changed.error());
    return with_projects(tr("HQ changed:", "사령부 바꿈:"), *changed);
  }
  if (const auto* move = std::get_if<HqMove>(&action)) {
    auto moved = move_project_to_hq(data, move->project, move->hq);
    if (!moved) return std::unexpected(moved.error());
    // A move can end in no HQ, and the line then names the top level instead.
    return fmt::format("{} {} › {}", tr("Moved:", "옮김:"), project_names_text(data, {move->project}),
                       *moved ? (*moved)->name : tr("Zoderiz UD", "총사령부"));
  }
  const auto& remove = std::get<HqRemove>(action);
  auto removed = disband_hq(data, remove.hq);
  if (!removed) return std::unexpected(removed.error());
  return fmt::format("{} {}", tr("HQ disbanded:", "사령부 해산:"), removed->name);
}

// `n` is a memo's number when it reads as a whole signed decimal after any leading "#".
bool matches_memo(std::string_view n, const Memo& memo) {
  // Tries the number first, then looser text matches. `n` must come trimmed and lower-cased, as
  // forget_matching_memos hands it over, since the memo's text is lowered before comparing.
  std::string_view number = n;
  while (number.starts_with('#')) number.remove_prefix(1);
  if (auto id = system::parse_signed_decimal<std::int64_t>(number); id && *id == memo.id) return true;
  std::string text = system::to_lower(system::trim(memo.text));
  if (text.find(n) != std::string::npos) return true;
  // The memo's text inside the request counts only when the request has at least 4 characters,
  // counted as characters because a Korean syllable takes 3 bytes in UTF-8.
  if (system::utf8_char_count(n) > 3 && n.find(text) != std::string_view::npos) return true;
  auto wanted = word_set(n);
  if (wanted.empty()) return false;
  auto have = word_set(system::to_lower(memo.text));
  std::size_t shared =
      std::count_if(wanted.begin(), wanted.end(), [&](const auto& word) { return have.contains(word); });
  // More than half of the request's words must be in the memo: 2 of 3 is enough (4 > 3), 2 of 4
  // isn't (4 > 4 fails).
  return 2 * shared > wanted.size();
}

}  // namespace

std::vector<Memo> forget_matching_memos(const fs::path& data, std::string_view text) {
  std::string n = system::to_lower(system::trim(text));
  // An empty text is found inside every string, so going on would forget all memos.
  if (n.empty()) return {};
  // Matching finishes before the first removal, so one removal can't affect which others match.
  std::vector<std::int64_t> ids;
  for (const auto& memo : read_hq_memos(data))
    if (matches_memo(n, memo)) ids.push_back(memo.id);
  std::vector<Memo> forgotten;
  for (auto id : ids)
    if (auto memo = forget_hq_memo(data, id)) forgotten.push_back(std::move(*memo));  // gone already: skipped
  return forgotten;
}

// A key with no matching hub folder is shown as it is, so each key yields a name; no keys give
// "-".
std::string project_names_text(const fs::path& data, const std::vector<std::string>& keys) {
  if (keys.empty()) return "-";
  auto hubs = hub::list_project_hubs(data);
  std::vector<std::string> names;
  for (const auto& key : keys) {
    auto found = std::find_if(hubs.begin(), hubs.end(), [&](const hub::ProjectHub& hub) { return hub.folder == key; });
    names.push_back(found != hubs.end() ? found->name : key);
  }
  return join(names, ", ");
}

void apply_hq_action(const fs::path& data, Order& order, const std::optional<HqAction>& given,
                     const std::vector<Hq>& hqs, const std::vector<ProjectDigest>& projects) {
  // Screening comes before anything is applied, so an agent's order doesn't reach the memo,
  // setting or HQ branches below.
  std::optional<HqAction> action = order.agent ? screen_agent_action(order, given, projects) : given;
  const std::string text = order.text;
  if (!action) {
    // Sets the line alone; kind and reply keep what they had.
    order.line = no_project_to_send();
    return;
  }
  std::visit(
      [&](const auto& act) {
        using Act = std::decay_t<decltype(act)>;
        if constexpr (std::is_same_v<Act, RouteAct>) {
          route_order_missions(data, order, act.missions);
        } else if constexpr (std::is_same_v<Act, ReplyAct>) {
          apply_reply(data, order, act);
        } else if constexpr (std::is_same_v<Act, RunAct>) {
          apply_run(order, act, projects);
        } else if constexpr (std::is_same_v<Act, RememberAct>) {
          apply_remember(data, order, act);
        } else if constexpr (std::is_same_v<Act, ForgetAct>) {
          apply_forget(data, order, act);
        } else if constexpr (std::is_same_v<Act, SettingAct>) {
          apply_setting_act(data, order, act);
        } else {
          // Takes every type not named above, so a new action type needs its own branch:
          // apply_hq_change would end in a throwing std::get.
          order.kind = "manage";
          auto message = apply_hq_change(data, *action, projects);
          if (message) {
            order.line = std::move(*message);
            return;
          }
          system::log_line("hq", fmt::format("order {}: managing failed: {}", order.id, message.error()));
          // A second reading of the order's text, with the HQs and projects the caller gave. Only
          // a route is acted on; any other result leaves the kind at "manage" with the first error
          // as the line.
          auto again = parse_management_order(text, hqs, projects);
          if (const auto* route = again ? std::get_if<RouteAct>(&*again) : nullptr) {
            order.kind = "route";
            route_order_missions(data, order, route->missions);
          } else {
            order.line = message.error();
          }
        }
      },
      *action);
}

}  // namespace bm::bot

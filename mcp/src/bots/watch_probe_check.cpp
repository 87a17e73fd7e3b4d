/*
 * Decides whether a watch with a shell probe may be saved and keeps its `probe_by` mark in step. A
 * missing, blank or placeholder probe passes with the watch untouched, an unchanged one passes
 * under its old mark, and a new one passes at approval mode "all". No text means go ahead; any
 * text is the refusal to show.
 */
#include "bots/watch_probe_check.h"

#include <fmt/format.h>

#include "bot/watch_poll.h"
#include "mission/launch/approval.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

// The probe's trimmed text when it is a real one: not blank, not the placeholder.
std::optional<std::string> real_probe(const bot::BotWatch& watch) {
  if (!watch.probe) return std::nullopt;
  std::string probe(system::trim(*watch.probe));
  if (probe.empty() || probe == bot::WATCH_PROBE_PLACEHOLDER) return std::nullopt;
  return probe;
}

}  // namespace

std::optional<std::string> check_watch_probe(bot::BotWatch& watch, const bot::BotWatch* old, std::string_view label) {
  auto probe = real_probe(watch);
  if (!probe) return std::nullopt;
  // Both probes are compared trimmed, so a change in outer blanks alone doesn't make a new probe.
  if (old)
    if (auto before = real_probe(*old); before && *before == *probe) {
      // Copied or removed to match the old watch, so that a mark brought in with the new one can't
      // replace it.
      if (const Json* by = old->extra.find("probe_by"))
        watch.extra.set("probe_by", *by);
      else
        watch.extra.remove("probe_by");
      return std::nullopt;
    }
  const std::string mode = mission::approval_mode(system::data_dir());
  if (mode == "all") {
    watch.extra.set("probe_by", Json("agent"));
    system::log_line("bot", fmt::format("an agent saved a probe for {} at approval all", label));
    return std::nullopt;
  }
  system::log_line("bot",
                   fmt::format("an agent's bot_create for {} with a new probe not saved: approval is {}", label, mode));
  const bool korean = system::ui_is_korean();
  // Any mode other than "tools" is described as asking every time.
  const std::string_view level = mode == "tools" ? (korean ? "Brindlemor 도구와 파일 수정 허용" : "Allow Brindlemor tools and file edits")
                                                 : (korean ? "매번 묻기" : "Ask every time");
  return fmt::format(
      "Not saved: at the user's approval level ({}) shell commands are asked about, and a bot's watch.probe would run "
      "every few minutes without asking. Save the bot without a probe, ask the user to type the check command on the "
      "bot's page themselves, or to choose \"{}\" in Permissions ({}).",
      level, korean ? "모두 허용" : "Allow everything", "Ctrl+,");
}

std::optional<workflow::Routine> routine_or_none(const std::optional<workflow::Routine>& routine) {
  if (!routine || routine->kind == "none") return std::nullopt;
  return routine;
}

}  // namespace bm::mcp

/*
 * Connects saved notes to the bots and workflows they mention. `install_mention_router` registers
 * a handler with the hub, and for each note `deliver` gives `route_mentions` two ways to act: hand
 * a request to a bot as a mission, or wake a trigger by name. Errors stop at the handler, so they
 * do not reach the code that reported the note.
 */
#include "bot/mention_router.h"

#include <fmt/format.h>
#include <optional>

#include "bot/channel_bots.h"
#include "bot/direct_request.h"
#include "bot/mentions.h"
#include "hub/app_events.h"
#include "system/log.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

// Takes the part before the first colon: "crm:12" gives crm. Without a colon the whole text is
// compared, and an unknown kind counts as a doc.
ReachVia via_of(std::string_view ref) {
  std::string_view kind = ref.substr(0, ref.find(':'));
  if (kind == "crm") return ReachVia::crm;
  if (kind == "cal") return ReachVia::calendar;
  if (kind == "issue") return ReachVia::issue;
  return ReachVia::doc;
}

void deliver(const hub::Mention& note) {
  MentionDelivery delivery;
  delivery.hand = [&note](const fs::path& hub, const Bot& bot, std::string_view request, std::string_view author,
                          std::optional<std::string> ref) -> std::expected<std::int64_t, std::string> {
    DirectRequest handed;
    handed.bot = bot.name;
    handed.request = std::string(request);
    handed.asker = std::string(author);
    handed.ref = std::move(ref);
    handed.check_handoff = true;
    // The route comes from the note's source, not from the `ref` passed in, which may be absent.
    handed.via = via_of(note.source);
    auto mission = hand_request_to_bot(hub, note.data, handed);
    if (!mission) return std::unexpected(mission.error());
    return mission->id;
  };
  // A name that is no bot may be a workflow's trigger.
  delivery.wake_trigger = [&note](const std::optional<fs::path>& hub, std::string_view text, std::string_view ref,
                                  std::string_view author) {
    // Without a hub nothing is woken and the answer is false.
    return hub && wake_mentioned_bots(*hub, note.data, text, ref, author);
  };
  (void)route_mentions(note.data, note.hub, note.text, note.source, note.author, delivery);
}

}  // namespace

void install_mention_router() {
  hub::set_mention_router([](const hub::Mention& note) {
    try {
      deliver(note);
    } catch (const std::exception& e) {
      // A note is saved whatever becomes of its mentions.
      system::log_line("bot", fmt::format("mentions from {} not delivered: {}", note.source, e.what()));
    }
  });
}

}  // namespace bm::bot

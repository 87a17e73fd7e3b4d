// The digest across every project hub of what waits for the user (sessions asking a
// question, missions held at a prompt or stopped), what merged today and how much of it
// merged by itself, today's momentum and the bots' alerts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/alerts.h"
#include "hub/briefing_head.h"
#include "system/json.h"

namespace bm::hub {

enum class WaitReason : std::uint8_t { asking = 0, trust, sign_in, mcp, stuck, not_merged, conflict };
std::string_view wait_reason_text(WaitReason reason);

// What one mission file tells the briefing: merged (with its line) or waiting for a reason.
struct BriefingEntry {
  std::optional<double> updated;  // seconds since 2001
  std::string title;
  std::optional<std::string> merged_line;
  std::uint32_t checks = 0;
  bool auto_merged = false;
  double merged_at = 0;
  std::optional<std::string> agent;
  std::optional<WaitReason> reason;
  bool operator==(const BriefingEntry&) const = default;
};
// None for a mission that neither merged nor waits for the user.
std::optional<BriefingEntry> briefing_entry(const Head& mission);

// One agent session folder as the briefing sees it.
struct SessionBrief {
  std::string id;
  std::string project;  // the project folder path
  std::string author;
  double started = 0;  // seconds since 2001
  bool asking = false;
  std::optional<std::int64_t> mission;
  std::optional<std::string> hub;
};
// Every session of the data folder's `sessions`, earliest start first, ties by id.
std::vector<SessionBrief> list_agent_sessions(const std::filesystem::path& data);

struct WaitingItem {
  WaitReason why = WaitReason::asking;
  std::string project;  // hub folder name
  std::string place;    // hub display name
  std::string title;
  std::optional<std::string> session;
  std::optional<std::int64_t> mission;
  Json question;  // null until a screen's question is attached
  std::int64_t at = 0;  // Unix milliseconds
};

struct MergedItem {
  std::string project;
  std::string place;
  std::int64_t id = 0;
  std::string title;
  std::string line;
  std::uint32_t checks = 0;
  bool auto_merged = false;
  std::int64_t at = 0;
};

struct BriefingNumbers {
  std::uint32_t conquered = 0;
  std::uint32_t streak = 0;
  std::uint32_t passed = 0;
  std::uint32_t ended = 0;
  std::optional<std::uint32_t> pass_percent;
  std::uint32_t saved_minutes = 0;
};
BriefingNumbers briefing_numbers(const std::vector<MergedItem>& merged, std::size_t stopped, std::uint32_t conquered,
                                 std::uint32_t streak);

// The CRM's offers that stayed unanswered for over a week.
struct OfferSummary {
  std::string line;
  std::string deal;  // the oldest offer's deal
  std::size_t count = 0;
  std::int64_t at = 0;  // the oldest offer's time, Unix milliseconds
};

struct Briefing {
  BriefingNumbers numbers;
  std::vector<WaitingItem> waiting;  // asking, then held, then stopped
  std::vector<MergedItem> merged;
  std::vector<HubAlert> bot_alerts;
  std::optional<OfferSummary> offers;  // only when some offer is stale
};

// Mission files already read, re-read only when their time or size changed.
struct BriefingCache {
  struct Cached {
    std::int64_t mtime_ns = 0;
    std::uintmax_t size = 0;
    std::uint32_t generation = 0;
    std::optional<BriefingEntry> entry;
  };
  std::string buffer;  // reused to read the files of one build, released at its end
  std::string last_line;
  std::map<std::string, std::map<std::int64_t, Cached>> projects;
  std::size_t files_parsed = 0;
  std::size_t entries = 0;  // cached missions that hold an entry
  std::uint32_t generation = 0;
};

using SessionAlive = std::function<bool(std::string_view id)>;
// `now` is Unix seconds. Never fails: unreadable files are counted in the logged line.
Briefing build_briefing(BriefingCache& cache, const std::filesystem::path& data, const SessionAlive& alive, double now);

// The attention kind's own name ("Asking", "SignIn", "NotMerged", ...).
std::string_view attention_kind_name(WaitReason reason);

// Only what waits for the user, asking first, then held, then stopped, built afresh
// each time: no cache, no log line, merged missions not read.
std::vector<WaitingItem> build_waiting_list(const std::filesystem::path& data, const SessionAlive& alive);

// Lets go of what the cache can do without: the buffer, the remembered line (the next
// build logs its line again) and the files that hold no entry.
void trim_briefing_cache(BriefingCache& cache);

// Takes out the asking items of these sessions (they were answered without the user).
void drop_handled_asking(std::vector<WaitingItem>& waiting, const std::vector<std::string>& sessions);

// The window's form, keys in their fixed order; `offers` and `botAlerts` only when
// there are some.
Json briefing_json(const Briefing& briefing);
// One item of each list in that form, for the other readers of the briefing.
Json waiting_item_json(const WaitingItem& item);
Json merged_item_json(const MergedItem& item);
Json offer_summary_json(const OfferSummary& offers);
Json bot_alert_json(const HubAlert& alert);

}  // namespace bm::hub

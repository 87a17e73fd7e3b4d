#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bot/bot_events.h"
#include "hub/channel_messages.h"
#include "hub/issue_summary.h"
#include "hub/mission_summary.h"

namespace bm::bot {

// One channel as the scan read it: its file size and its newest messages (times in seconds).
struct ChannelEntry {
  std::string name;
  std::uint64_t stamp = 0;
  std::vector<hub::ChannelMessage> messages;
};

struct IssueEntry {
  std::shared_ptr<const hub::IssueSummary> issue;
  std::string key;  // "<ticket prefix>-<number>"
};

struct AlertEntry {
  std::string id, bot, title;
  std::optional<std::string> level;
  bool operator==(const AlertEntry&) const = default;
};

struct WorkflowEntry {
  std::string name;
  std::int64_t number = 0;
  double created = 0;  // seconds since 2001-01-01 UTC
  bool operator==(const WorkflowEntry&) const = default;
};

// The latest run of a workflow when it failed, waits for attention or finished.
struct RunNotice {
  std::string name, excerpt;
  std::optional<std::string> starter;  // the run's "bot"
  std::string state;                   // "failed", "attention" or "finished"
  std::int64_t workflow = 0, run = 0;
  std::uint64_t step = 0;  // from 1; 0 for "finished"
  double at = 0;           // its end, else its start (seconds since 2001)
  bool operator==(const RunNotice&) const = default;
};

// The number of a workflow's latest run, with what failed when it failed.
struct RunFailure {
  std::int64_t run = 0;
  struct Details {
    std::string name, excerpt;
    std::int64_t workflow = 0, run = 0;
    std::uint64_t step = 0;
    bool operator==(const Details&) const = default;
  };
  std::optional<Details> failed;
  bool operator==(const RunFailure&) const = default;
};

struct MailEntry {
  std::string sender, subject, snippet;
  std::int64_t id = 0;
  bool operator==(const MailEntry&) const = default;
};

// A deal as the watch tells it: "stalled" with why, or its stage.
struct DealEntry {
  std::string name, state, note;
  bool operator==(const DealEntry&) const = default;
};

// A timed calendar event starting within the next half hour.
struct UpcomingEvent {
  std::string key;  // "<event id>@<start in whole seconds>"
  std::string title;
  double start = 0;  // seconds since 2001
  bool operator==(const UpcomingEvent&) const = default;
};

// Filled by the ticks of one pass, each behind its own lock.
struct SharedKeys {
  std::mutex lock;
  std::set<std::string> keys;
};
struct SharedFetches {
  std::mutex lock;
  std::map<std::string, std::pair<double, std::string>> results;  // key -> (time, JSON text)
};

// One run of a probe or fetch off the watch thread, kept until the next pass reads it.
struct ProbeResult {
  std::string output;
  std::int32_t exit_code = 0;
  double at = 0;  // seconds since 2001-01-01 UTC
  bool operator==(const ProbeResult&) const = default;
};

// One listing of remote branches for all bots of a pass, at the shortest interval asked.
struct RemoteFetchPlan {
  std::string item;
  std::uint64_t interval = 0;
  bool operator==(const RemoteFetchPlan&) const = default;
};

template <typename T>
using Shared = std::shared_ptr<const T>;

// What one scan read of a project, shared read-only by the ticks of the pass; copies
// share the data. An absent field was never read; an empty one was read and held nothing.
struct SourceSnapshot {
  std::optional<std::string> hub_text;
  std::shared_ptr<SharedKeys> wanted_background = std::make_shared<SharedKeys>();
  std::shared_ptr<SharedFetches> pass_fetches = std::make_shared<SharedFetches>();
  double scanned_at = 0;
  std::optional<Shared<std::vector<ChannelEntry>>> channels;
  std::optional<Shared<std::vector<IssueEntry>>> issues;
  std::optional<Shared<std::vector<std::shared_ptr<const hub::MissionSummary>>>> missions;
  std::optional<Shared<std::map<std::string, double>>> docs;
  std::optional<Shared<std::vector<AlertEntry>>> alerts;
  std::optional<Shared<std::vector<EventLine>>> events;
  std::optional<Shared<std::vector<WorkflowEntry>>> workflows;
  std::optional<Shared<std::map<std::int64_t, RunFailure>>> run_failures;
  std::optional<Shared<std::map<std::int64_t, RunNotice>>> run_notices;
  std::optional<Shared<std::vector<MailEntry>>> mail;  // oldest first
  std::optional<std::int64_t> newest_mail_id;
  std::optional<Shared<std::map<std::string, DealEntry>>> deals;
  std::optional<double> crm_stamp;  // seconds since 1970
  std::optional<Shared<std::vector<UpcomingEvent>>> upcoming;
  std::optional<double> calendar_stamp;  // the newest 200, oldest first
  std::optional<Shared<std::set<std::string>>> bot_names;
  // The background results of this hub, copied when the scan ran.
  std::optional<Shared<std::map<std::string, ProbeResult>>> background_results;
  std::optional<Shared<RemoteFetchPlan>> remote_plan;
  bool probes_off_thread = false;
};

}  // namespace bm::bot

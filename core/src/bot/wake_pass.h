// The bot runner's wake pass: for one project at a time, under the project's watch
// lease, it lets the watch pass look, queues one judgment per woken bot (never two for
// one bot at once) and one probe per background check the looks asked for (never two
// for one hub and probe at once). The jobs run later on threads of their own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "bot/watch_outcome.h"
#include "bot/watch_snapshot.h"
#include "bot/watch_state.h"

namespace bm::bot {

// Owns a key in a process-wide registry and gives it back when it goes.
class RegistryClaim {
 public:
  RegistryClaim() = default;
  RegistryClaim(std::string key, void (*release)(const std::string&)) : m_key(std::move(key)), m_release(release) {}
  RegistryClaim(RegistryClaim&& other) noexcept { *this = std::move(other); }
  RegistryClaim& operator=(RegistryClaim&& other) noexcept;
  RegistryClaim(const RegistryClaim&) = delete;
  RegistryClaim& operator=(const RegistryClaim&) = delete;
  ~RegistryClaim() { release(); }
  const std::string& key() const { return m_key; }
  void release();

 private:
  std::string m_key;
  void (*m_release)(const std::string&) = nullptr;
};

struct JudgmentJob {
  Bot bot;
  std::filesystem::path data_dir, hub_dir;
  std::vector<std::string> lines;
  std::string channel;
  RegistryClaim in_flight;  // "<hub>#<bot in lower case>"
  std::optional<std::filesystem::path> project_dir;
  double now = 0;
  bool summary = false;
};

struct ProbeJob {
  std::filesystem::path hub_dir;
  std::string label;
  RegistryClaim claim;  // "<hub>\n<label>"
  std::optional<std::filesystem::path> project_dir;
  std::optional<std::string> etag, last_modified;
};

// One project as the wake pass keeps it between passes.
struct ProjectWake {
  std::filesystem::path hub_dir, data_dir;
  bool active = false;
  ProjectWatchState watch;
};

struct BotWakeState {
  std::string owner = "desktop";
  std::vector<ProbeJob> probes;
  std::map<std::string, ProjectWake> projects;       // by hub folder name
  std::map<std::string, std::vector<Bot>> bot_lists;  // the last whole-project list
};

struct WakeReport {
  bool left_to_other = false;  // another process holds the project's watch lease
  std::optional<std::string> error;
  std::vector<LookResult> looks;
  std::vector<JudgmentJob> judgments;
  std::vector<WakeJob> workflow_runs;  // woken workflow triggers and workflow actions
};

// One watcher of a project: a bot, or a workflow's trigger standing in for one.
struct Watcher {
  std::optional<std::int64_t> workflow;
  Bot bot;
  bool from_workflow = false;
};

// The project's bots and shared bots, then one pseudo-bot per active workflow trigger.
std::vector<Watcher> list_watchers(const std::filesystem::path& data, const std::filesystem::path& hub);

std::string in_flight_key(const std::filesystem::path& hub, std::string_view bot);
bool judgment_in_flight(const std::string& key);
// When the bot's judgment in this hub was queued (Unix ms); none when none runs.
std::optional<std::int64_t> judging_since(const std::filesystem::path& hub, std::string_view bot);
// The bot's judgment key, taken; none when a judgment of the bot is in flight already.
std::optional<RegistryClaim> claim_judgment(const std::filesystem::path& hub, std::string_view bot);
// None when the same probe is already claimed.
std::optional<ProbeJob> claim_probe(const std::filesystem::path& hub, std::string_view label,
                                    const std::optional<std::filesystem::path>& project, std::optional<std::string> etag,
                                    std::optional<std::string> last_modified);

void prepare_watch_state(BotWakeState& state, const std::filesystem::path& data, const std::filesystem::path& hub, bool active,
                         std::string_view reason);
WakeReport run_wake_pass(BotWakeState& state, const std::filesystem::path& data, const std::filesystem::path& hub,
                         std::vector<Watcher> watchers, double now, const std::optional<std::filesystem::path>& project,
                         bool force, bool whole_project, std::string_view reason);
WakeReport wake_project_bots(BotWakeState& state, const std::filesystem::path& data, const std::filesystem::path& hub,
                             const std::optional<std::filesystem::path>& project, double now, bool force,
                             std::string_view reason);
WakeReport wake_one_bot(BotWakeState& state, const std::filesystem::path& data, const std::filesystem::path& hub,
                        const Bot& bot, double now, const std::optional<std::filesystem::path>& project);

// Runs one background check (web, remote refs, probe command) and leaves its result for
// the next look; the job's claim is given back at the end.
ProbeResult run_watch_probe(ProbeJob job);

// One sweep over the projects (each with its wake reason): trigger requests are carried
// out, the jobs collected, and each project's next look noted (watch times).
struct SweepProject {
  std::filesystem::path hub_dir;
  std::string reason;
};
struct SweepResult {
  std::map<std::filesystem::path, double> next_looks;
  std::vector<JudgmentJob> judgments;
  std::vector<ProbeJob> probes;
  std::vector<std::pair<std::filesystem::path, WakeJob>> workflow_runs;  // hub, job
};
SweepResult sweep_bot_watch(BotWakeState& state, const std::filesystem::path& data, const std::vector<SweepProject>& projects,
                            double now);

// The current time as a watch time (seconds since 2001-01-01 UTC).
double watch_now();

}  // namespace bm::bot

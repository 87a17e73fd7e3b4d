// The bot-watch thread: sweeps the projects when they are due or asked to look again,
// then runs the judgments (at most three at once) and probes (at most four at once)
// the sweep queued, each on a thread of its own, and looks at a project again when
// one of them ends.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bot/wake_pass.h"
#include "system/threads.h"

namespace bm::bot {

inline constexpr int kJudgmentsAtOnce = 3;
inline constexpr int kProbesAtOnce = 4;

// Runs one judgment and gives the outcome word ("pass", "say", ... or "nothing").
using JudgmentRunner = std::function<std::string(JudgmentJob&)>;
// The judgment run the program installs at start.
void set_judgment_runner(JudgmentRunner runner);
// Starts the run of a woken workflow trigger or workflow action; called on the watch
// thread, so it hands the run to a thread of its own.
using WorkflowStarter = std::function<void(const WakeJob& job, const std::filesystem::path& hub)>;
void set_workflow_starter(WorkflowStarter starter);

class BotWatchRunner {
 public:
  explicit BotWatchRunner(std::filesystem::path data);
  ~BotWatchRunner();
  BotWatchRunner(const BotWatchRunner&) = delete;
  BotWatchRunner& operator=(const BotWatchRunner&) = delete;

  // The "bot-watch" thread; false when it could not start.
  bool start();
  // Ends the thread and waits for the jobs it started.
  void stop();
  // Look at the project again now, for this reason ("hub:issues", "probe done", ...).
  void wake(const std::filesystem::path& hub, std::string reason);
  void wake_all(std::string reason);
  // Sweeps done so far; for tests that wait for one.
  std::uint64_t sweeps() const { return m_sweeps.load(); }

 private:
  void loop();
  void start_jobs(SweepResult sweep);
  void spawn_job(const char* name, std::function<void()> body, const char* failure);
  void reap_done_jobs();

  std::filesystem::path m_data;
  BotWakeState m_state;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  bool m_wake_all = true;
  std::map<std::filesystem::path, std::string> m_asked;  // hub -> reason
  std::map<std::filesystem::path, double> m_next;        // hub -> next look
  std::atomic<std::uint64_t> m_sweeps{0};
  system::JoinableThread m_thread;

  struct Job {
    system::JoinableThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_jobs_lock;
  std::list<Job> m_jobs;
};

}  // namespace bm::bot

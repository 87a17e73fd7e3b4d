// The desktop program's memory and its agent road, measured on the real programs with no
// window: resident memory of the program's process tree idle and with ten idle stand-in
// sessions shown in terminal views, and the time from an agent's mission_finish to the
// merge into the work branch, against the merge pipeline alone on the same repository.
// Usage: bench_agent_road BIN_DIR [RUNS] (a display in DISPLAY; see bench/agent_road.sh)
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/grading_round.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::Json;
using bm::app::road::DesktopProgram;
using bm::app::road::poll_until;
using Clock = std::chrono::steady_clock;

constexpr int kIdleSessions = 10;

// std::exit still runs the handler that prepare registers, so the run's folder is removed on this
// path too; the callers' locals are not destroyed.
[[noreturn]] void fail(const std::string& why) {
  fmt::print(stderr, "bench_agent_road: {}\n", why);
  std::exit(1);
}

// Replaces the whole file, so a second script leaves no lines of the first. The temporary stream
// closes at the end of the statement, which puts the text on disk before the caller goes on.
void write_text(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

// args must hold at least the subcommand, because the failure message reads args.front().
void git(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = bm::git::spawn_git(args, folder);
  if (!out.ok) fail(fmt::format("git {} failed in {}: {}", args.front(), folder.string(), out.stderr_text));
}

// Resident kilobytes of each process, and each process's parent.
struct ProcessTable {
  std::map<pid_t, long> rss;
  // Keyed by parent, with one entry per child, so equal_range yields all direct children of a
  // process.
  std::multimap<pid_t, pid_t> children;
  // Takes one snapshot of /proc. A process that ends before its status is read stays in the table
  // with 0 KiB and parent 0, which adds nothing to a total.
  ProcessTable() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      // Names such as "self" or "meminfo" turn into 0 and are skipped.
      if (pid <= 0) continue;
      std::ifstream status(entry.path() / "status");
      long kb = 0;
      pid_t parent = 0;
      for (std::string line; std::getline(status, line);) {
        // The offset skips the label, and atol passes over blanks and stops at the unit: "VmRSS:
        // 5120 kB" gives 5120. Kernel threads have no such line and keep 0.
        if (line.starts_with("VmRSS:")) kb = std::atol(line.c_str() + 6);
        if (line.starts_with("PPid:")) parent = std::atoi(line.c_str() + 5);
      }
      rss[pid] = kb;
      children.emplace(parent, pid);
    }
  }
  // Adds the root and, by recursion, all its descendants: a root of 300 with children of 100 and
  // 50 gives 450. An unknown root counts as 0. Pages shared by several processes are counted once
  // in each of them.
  long tree(pid_t root) const {
    long total = rss.contains(root) ? rss.at(root) : 0;
    auto [from, to] = children.equal_range(root);
    for (auto it = from; it != to; ++it) total += tree(it->second);
    return total;
  }
};

struct Setup {
  fs::path root, home, data, project, agents, script, hub;
  std::string key;
};

// The run's folder, removed at exit whether the run got through or failed.
fs::path& run_folder() {
  // prepare calls this before std::atexit, so the path is constructed earlier than the handler is
  // registered and is destroyed only after the handler has used it.
  static fs::path folder;
  return folder;
}

Setup prepare(const fs::path& bin) {
  Setup s;
  // mkdtemp overwrites the six X characters in place, so the string has to be writable and
  // afterwards holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "bench-agent-road-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("no temporary folder");
  s.root = pattern;
  if (run_folder().empty())
    std::atexit([] {
      // An exception leaving an exit handler would terminate the process, hence the overload that
      // reports through an error code.
      std::error_code ignored;
      // A handler is registered for each run that starts with an empty path. After a completed run
      // the path is empty again, so the handlers do nothing at a normal end.
      if (!run_folder().empty()) fs::remove_all(run_folder(), ignored);
    });
  run_folder() = s.root;
  s.home = s.root / "home";
  s.data = s.root / "data";
  s.project = s.root / "shop";
  s.agents = s.root / "agents";
  s.script = s.root / "agent-script";
  for (const auto& f : {s.home, s.data, s.project, s.agents}) fs::create_directories(f);
  ::setenv("HOME", s.home.c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", s.data.c_str(), 1);
  ::setenv("BRINDLEMOR_NO_WINDOW", "1", 1);
  ::setenv("BRINDLEMOR_NO_UPDATE", "1", 1);
  // The stand-in runs as claude with every action approved; run as root, claude wants
  // to be told it is in a sandbox, as the tests tell it.
  ::setenv("IS_SANDBOX", "1", 1);
  ::setenv("BM_FAKE_AGENT_SCRIPT", s.script.c_str(), 1);
  ::setenv("BM_FAKE_AGENT_ARGV", (s.root / "agent-argv.json").c_str(), 1);
  // With HOME already pointing here, git takes its identity from this file and commits without
  // asking for a signing key.
  write_text(s.home / ".gitconfig", "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[commit]\n\tgpgsign = false\n");
  // Puts the agents folder ahead of the rest of PATH, so a shell that reads this profile resolves
  // "claude" to the link made below.
  write_text(s.home / ".profile", fmt::format("PATH=\"{}:$PATH\"\nexport PATH\n", s.agents.string()));
  fs::create_symlink(bin / "bm-fake-agent", s.agents / "claude");
  git(s.project, {"init", "-q", "-b", "main"});
  // The repository needs a first commit before other branches and worktrees can start from main.
  write_text(s.project / "README", "the shop\n");
  git(s.project, {"add", "-A"});
  git(s.project, {"commit", "-qm", "first"});
  if (!bm::reliability::record_consent(s.data, true)) fail("consent not recorded");
  write_text(s.data / "approval", "all\n");
  s.hub = bm::hub::hub_folder_name(s.project, s.data, "");
  if (!bm::hub::create_hub_folder(s.hub, s.project)) fail("no hub");
  // The folder's last component is what launch_mission later receives as the project.
  s.key = s.hub.filename().string();
  return s;
}

// Writes one instruction per line. It is called before the agents of a phase are started.
void set_script(const Setup& s, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_text(s.script, text);
}

// Joins the text of all events for one token, so a word that arrives split, as "id" and then "le",
// is still found. Each call goes through the whole event list again.
std::string terminal_text(const DesktopProgram& program, const std::string& token) {
  std::string text;
  for (const auto& e : program.events())
    if (e.name == "terminal" && e.payload.value("token", "") == token) text += e.payload.value("text", "");
  return text;
}

struct RunResult {
  // sessions_kb covers the program's process tree; hosts_kb is summed separately from the session
  // hosts' own trees.
  long idle_kb = 0, sessions_kb = 0, hosts_kb = 0;
  double finish_to_merge_ms = 0, pipeline_ms = 0;
};

// Asks each live host to end and does not wait for it. Entries whose socket has no live host are
// passed over, and a missing sessions folder gives an empty loop through the error code.
void end_hosts(const fs::path& data) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data / "sessions", error))
    if (auto pid = bm::agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
}

// The merge pipeline alone: one finished mission with the same check on the same
// repository, graded and merged by one round in this process.
double pipeline_alone(const Setup& s, const std::string& work_branch) {
  auto hub = bm::mission::open_hub(s.hub);
  if (!hub) fail("hub: " + hub.error());
  fs::path tree = s.root / "baseline-tree";
  // The branch starts at the work branch, which by now contains the greeting merged by the desktop
  // program, so both merges go into the same history.
  git(s.project, {"worktree", "add", "-q", "-b", "baseline", tree.string(), work_branch});
  write_text(tree / "welcome.txt", "hello\n");
  git(tree, {"add", "-A"});
  git(tree, {"commit", "-qm", "feat: add the welcome"});
  auto made = bm::mission::create_mission(*hub, "Add a welcome file", std::nullopt);
  if (!made) fail("mission: " + made.error());
  bm::hub::Mission m = std::move(*made);
  // The record is filled in by hand to look like a mission whose agent has committed and finished,
  // which leaves only grading and merging for the timed round.
  m.status = "running";
  m.directory = tree.string();
  m.branch = "baseline";
  m.base_branch = work_branch;
  m.finished = true;
  m.lined = 1;
  bm::hub::Criterion c;
  c.id = 1;
  c.text = "The welcome file says hello";
  c.check = "grep -q hello welcome.txt";
  m.criteria.push_back(c);
  // Copied before m is moved into save_mission, because the record is read back by this id.
  auto id = m.id;
  if (!bm::hub::save_mission(s.hub, std::move(m))) fail("mission not saved");
  auto began = Clock::now();
  (void)bm::merge::grade_project_round(s.hub, nullptr, std::nullopt);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  // The round's return value is dropped, so the saved status decides whether the time counts:
  // anything but "merged" ends the benchmark.
  auto after = bm::hub::read_mission_file(s.hub, id);
  if (!after || after->status != "merged") fail("the baseline mission did not merge");
  return ms;
}

RunResult one_run(const fs::path& bin) {
  Setup s = prepare(bin);
  RunResult result;
  // Set before the program starts: each idle agent prints one line, which the loop below looks
  // for, and then waits.
  set_script(s, {"line idle", "wait"});
  std::string work_branch;
  {
    DesktopProgram program(bin / "brindlemor", s.root);
    if (auto connected = program.connect(60s); !connected) fail(connected.error());
    // Gives startup work time to settle, so the idle figure is not taken in the middle of loading.
    std::this_thread::sleep_for(5s);
    result.idle_kb = ProcessTable().tree(program.pid());

    // Ten idle sessions in the program's data folder, each shown in a terminal view.
    std::vector<std::string> tokens;
    for (int i = 0; i < kIdleSessions; ++i) {
      bm::agent::SessionLaunch launch;
      launch.engine = "claude";
      launch.cwd = s.project.string();
      launch.project = s.project.string();
      launch.hub = s.hub.string();
      launch.name = bm::agent::new_session_name("claude");
      // Ignores its arguments and returns the bare command, so the sessions run with no extra
      // options.
      bm::agent::CommandBuilder builder = [&](const std::string&, const std::string&, const bm::agent::ToolContext&) {
        return std::optional<std::vector<std::string>>({"claude"});
      };
      auto id = bm::agent::start_agent_session(s.data, bin / "brindlemor-zor", launch, std::nullopt, false, builder);
      if (!id) fail("idle session: " + id.error());
      // The token ties the terminal events to this session, so it must differ for each one.
      std::string token = fmt::format("idle-{}", i);
      if (auto attached = program.invoke("terminal_attach", {{"id", *id}, {"token", token}}); !attached)
        fail("attach: " + attached.error());
      tokens.push_back(token);
    }
    // Memory is sampled only after every session's line has reached its view, with up to 60
    // seconds allowed for each.
    for (const auto& token : tokens)
      if (!poll_until(60s, [&] { return terminal_text(program, token).find("idle") != std::string::npos; }))
        fail("an idle session never showed its line");
    std::this_thread::sleep_for(5s);
    // One snapshot serves both sums, so the program and the hosts are measured at the same moment.
    ProcessTable table;
    result.sessions_kb = table.tree(program.pid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(s.data / "sessions", error))
      if (auto pid = bm::agent::live_host_pid(entry.path() / "sock")) result.hosts_kb += table.tree(*pid);
    // The idle sessions are told to end before the mission starts, to keep them out of the timed
    // part.
    end_hosts(s.data);

    // The road: the agent commits, records its check and finishes; the program grades and merges.
    std::string mcp = "mcp-call {arg-after:--mcp-config} brindlemor ";
    // The check greps for the word the first instruction writes, so the mission can pass grading.
    set_script(s, {"write-file greeting.txt hello\\n", "commit feat: add the greeting",
                   mcp + R"(mission_define {"id":{number-after:Pass },"criteria":[{"text":"The greeting file says hello","check":"grep -q hello greeting.txt"}]})",
                   mcp + R"(mission_finish {"id":{number-after:Pass },"summary":"Added the greeting file."})", "wait"});
    auto launched = program.invoke("launch_mission", {{"project", s.key}, {"goal", "Add a greeting file"}, {"agent", "claude"}});
    if (!launched) fail("launch: " + launched.error());
    std::int64_t id = launched->at("mission").at("id");
    work_branch = launched->at("mission").value("baseBranch", "");
    std::optional<Clock::time_point> finished, merged;
    auto deadline = Clock::now() + 180s;
    // Polls the mission file about every 10 ms, which limits the precision of both stamps. Finish
    // seen at 1200 ms and merge at 1950 ms gives 750.
    while (!merged && Clock::now() < deadline) {
      auto m = bm::hub::read_mission_file(s.hub, id);
      // Tested before the merge, so when one read shows both, the finish still gets the earlier
      // stamp and the difference is not negative.
      if (m && !finished && m->finished.value_or(false)) finished = Clock::now();
      if (m && m->status == "merged") merged = Clock::now();
      std::this_thread::sleep_for(10ms);
    }
    if (!finished || !merged) fail("the mission was not finished and merged within 180 s");
    result.finish_to_merge_ms = std::chrono::duration<double, std::milli>(*merged - *finished).count();
    end_hosts(s.data);
  }
  // The program has ended: nothing else grades the baseline mission.
  result.pipeline_ms = pipeline_alone(s, work_branch);
  std::error_code error;
  fs::remove_all(s.root, error);
  // Tells the exit handler that nothing is left, and makes the next prepare register its own.
  run_folder().clear();
  return result;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  // Takes the lower middle value: index 1 for three or for four values. The list must not be
  // empty, which main ensures with at least one run.
  return values[(values.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_agent_road BIN_DIR [RUNS]");
  if (!std::getenv("DISPLAY")) fail("no DISPLAY: run it through bench/agent_road.sh");
  // The path becomes the target of a symbolic link, and a relative target would be resolved from
  // the link's folder instead of the current one.
  fs::path bin = fs::absolute(argv[1]);
  // Text that is not a number reads as 0 and is raised to 1; without the argument there are 3
  // runs.
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bm::mission::set_worktree_pool_size(7);
  std::vector<long> idle, sessions, hosts;
  std::vector<double> road, pipeline;
  for (int i = 0; i < runs; ++i) {
    RunResult r = one_run(bin);
    idle.push_back(r.idle_kb);
    sessions.push_back(r.sessions_kb);
    hosts.push_back(r.hosts_kb);
    road.push_back(r.finish_to_merge_ms);
    pipeline.push_back(r.pipeline_ms);
    fmt::print("run {}: idle {} KiB, with {} sessions {} KiB (+{} KiB in their hosts), finish to merge {:.0f} ms, "
               "pipeline alone {:.0f} ms\n",
               i + 1, r.idle_kb, kIdleSessions, r.sessions_kb, r.hosts_kb, r.finish_to_merge_ms, r.pipeline_ms);
  }
  // Each measure is sorted on its own, so the medians printed together can come from different
  // runs.
  long i = median(idle), s = median(sessions), h = median(hosts);
  double f = median(road), p = median(pipeline);
  fmt::print("resident memory idle (process tree): {} MiB (median of {})\n", i / 1024, runs);
  // With medians of 204800 KiB idle and 307200 KiB with sessions this prints 300 MiB and 1.50x; an
  // idle figure of 0 prints 0.00x instead of dividing by it.
  fmt::print("with {} idle stand-in sessions in terminal views: {} MiB; ratio to idle: {:.2f}x\n", kIdleSessions,
             s / 1024, i > 0 ? static_cast<double>(s) / static_cast<double>(i) : 0.0);
  fmt::print("the sessions' own hosts and agents: {} MiB\n", h / 1024);
  fmt::print("agent finish to merge in the desktop program: {:.0f} ms (median)\n", f);
  fmt::print("merge pipeline alone on the same repository (the baseline): {:.0f} ms; ratio: {:.1f}x\n", p,
             p > 0 ? f / p : 0.0);
  return 0;
}

// Time from an agent session's start to its first screen read as a question, with the
// real claude in the real terminal host against the model services' stand-in: its
// folder-trust question, the permission question of its first model turn, and one
// prompt's whole turn (a command run, its result sent back to the model). The baseline,
// measured in the same run, is the time to the session's first printed line.
// Usage: bench_questions BIN_DIR [RUNS] (BIN_DIR holds brindlemor-zor and bm-fake-model)
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "agent/session_host.h"
#include "agent/session_screens.h"
#include "reliability/process.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::Json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  fmt::print(stderr, "bench_questions: {}\n", why);
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Session {
  fs::path data, home, project;
  std::string id;
};

// Starts claude in a fresh session and gives the seconds until `ready` holds.
double time_until(const bm::testing::ModelStandIn& model, const fs::path& zor, bool trusted,
                  std::vector<std::string> args, const std::function<bool(const Session&)>& ready) {
  bm::testing::TempDir root("bm-question-bench");
  Session s{root / "data", root / "home", root / "project", "bench"};
  fs::create_directories(s.project);
  Json state = Json::object();
  state["hasCompletedOnboarding"] = true;
  state["theme"] = "dark";
  state["customApiKeyResponses"] = Json::parse(R"({"approved":["test"],"rejected":[]})");
  if (trusted) state["projects"][s.project.string()]["hasTrustDialogAccepted"] = true;
  bm::testing::write_file(s.home / ".claude.json", state.dump());
  // As a session's settings have it: the bypass mode's warning is not shown.
  bm::testing::write_file(s.home / ".claude" / "settings.json", R"({"skipDangerousModePermissionPrompt":true})");
  std::vector<std::string> command{"/usr/bin/env", "-i"};
  for (auto& pair : bm::testing::agent_cli_env(model, s.home)) command.push_back(pair);
  command.push_back(bm::testing::agent_cli("claude").string());
  command.insert(command.end(), args.begin(), args.end());
  fs::path folder = s.data / "sessions" / s.id;
  fs::create_directories(folder / "ipc");
  bm::testing::write_file(folder / "ipc" / "activity", "asking");
  auto start = Clock::now();
  auto spawned = bm::agent::spawn_session_host(zor, folder / "sock", s.project, 100, 32, command, {});
  if (!spawned) fail(spawned.error());
  bool done = false;
  while (Clock::now() - start < 120s) {
    if ((done = ready(s))) break;
    std::this_thread::sleep_for(10ms);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bm::agent::forget_session_screen(s.id);
  if (auto pid = bm::agent::live_host_pid(folder / "sock")) ::kill(*pid, SIGTERM);
  std::this_thread::sleep_for(300ms);
  if (!done) fail("claude did not get there in time");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_questions BIN_DIR [RUNS]");
  fs::path bin = fs::absolute(argv[1]);
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  ::setenv("BM_TEST_BIN_DIR", bin.c_str(), 1);
  ::setenv("BM_SOURCE_DIR", BM_SOURCE_ROOT, 1);
  bm::testing::TempDir home("bm-question-home");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (home / ".brindlemor").c_str(), 1);
  fs::path zor = bin / "brindlemor-zor";

  Json bash = Json::parse(R"({"tool_use":{"name":"Bash","input":{"command":"touch made.txt","description":"Make"}}})");
  Json script = Json::object();
  script["conversations"] = Json::array({Json::object({{"turns", Json::array({bash})}})});
  bm::testing::ModelStandIn model(script);

  auto printed = [](const Session& s) {
    auto lines = bm::agent::session_screen_lines(s.data, s.id, 40);
    return lines && std::any_of(lines->begin(), lines->end(), [](const std::string& l) {
             return l.find_first_not_of(' ') != std::string::npos;
           });
  };
  auto asks = [](std::string_view text) {
    return [text](const Session& s) {
      auto q = bm::agent::current_question(s.data, s.id);
      return q && q->text.find(text) != std::string_view::npos;
    };
  };
  // The tool's result has reached the model: the model was asked a second time.
  auto turned = [&model](std::size_t before) {
    return [&model, before](const Session& s) {
      return fs::exists(s.project / "made.txt") && model.turns().size() >= before + 2;
    };
  };
  std::vector<double> first_line, trust, permission, turn;
  for (int run = 0; run < runs; ++run) {
    first_line.push_back(time_until(model, zor, false, {}, printed));
    trust.push_back(time_until(model, zor, false, {}, asks("Trust this folder?")));
    permission.push_back(
        time_until(model, zor, true, {"--permission-mode", "default", "make the file"}, asks("Do you want to proceed?")));
    turn.push_back(
        time_until(model, zor, true, {"--dangerously-skip-permissions", "make the file"}, turned(model.turns().size())));
  }
  fmt::print("first printed line (baseline): {:.3f} s\n", median(first_line));
  fmt::print("trust question read: {:.3f} s\n", median(trust));
  fmt::print("permission question read: {:.3f} s\n", median(permission));
  fmt::print("one prompt's turn: {:.3f} s\n", median(turn));
  fmt::print("trust question / first line: {:.2f}\n", median(trust) / median(first_line));
  fmt::print("permission question / first line: {:.2f}\n", median(permission) / median(first_line));
  fmt::print("one prompt's turn / first line: {:.2f}\n", median(turn) / median(first_line));
  return 0;
}

// bm-fake-gh: the stand-in for the GitHub command-line tool in tests. It plays the
// pull-request commands the system runs, keeping open pull requests as files.
//
//   BM_FAKE_GH_STATE   folder of open pull requests: one file per head branch holding
//                      its address ("pr view" prints it, "pr create" writes it)
//   BM_FAKE_GH_LOG     file that gets one JSON line per run: "args", "cmdline" (its
//                      /proc/self/cmdline, NULs as blanks), "cwd", "stdin"
//                      ("closed" when reading it gives end of input at once) and the
//                      values of GH_PROMPT_DISABLED, AGY_CLI_DISABLE_AUTO_UPDATE,
//                      PYTHONIOENCODING and PATH
//   BM_FAKE_GH_SCRIPT  optional JSON object keyed by a run's first two arguments ("pr
//                      view", "pr create", "pr list", "api repos/<owner>/<repo>/pulls/
//                      <n>/comments"); a matching entry answers instead: "sleep_ms",
//                      "stdout", "stderr", "exit". "pr list" and "api" answer only so.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void note_run(const std::vector<std::string>& args) {
  std::string log = env_or_empty("BM_FAKE_GH_LOG");
  if (log.empty()) return;
  char byte = 0;
  bool closed = ::read(0, &byte, 1) == 0;
  // The command line as the system shows it to every user (ps), NULs as blanks.
  std::string cmdline = read_whole("/proc/self/cmdline");
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  Json line = {{"args", args},
               {"cmdline", cmdline},
               {"cwd", fs::current_path().string()},
               {"stdin", closed ? "closed" : "open"},
               {"GH_PROMPT_DISABLED", env_or_empty("GH_PROMPT_DISABLED")},
               {"AGY_CLI_DISABLE_AUTO_UPDATE", env_or_empty("AGY_CLI_DISABLE_AUTO_UPDATE")},
               {"PYTHONIOENCODING", env_or_empty("PYTHONIOENCODING")},
               {"PATH", env_or_empty("PATH")}};
  std::ofstream(log, std::ios::app) << line.dump() << "\n";
}

// The value after an option, or empty.
std::string option(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return {};
}

std::string state_file_name(std::string branch) {
  for (char& c : branch)
    if (c == '/') c = '_';
  return branch;
}

int scripted(const Json& entry) {
  if (auto ms = entry.value("sleep_ms", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::fputs(entry.value("stdout", "").c_str(), stdout);
  std::fputs(entry.value("stderr", "").c_str(), stderr);
  return entry.value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  note_run(args);
  std::string command = args.size() >= 2 ? args[0] + " " + args[1] : "";
  if (std::string script = env_or_empty("BM_FAKE_GH_SCRIPT"); !script.empty()) {
    Json rules = Json::parse(read_whole(script), nullptr, false);
    if (rules.is_object() && rules.contains(command)) return scripted(rules[command]);
  }
  fs::path state = env_or_empty("BM_FAKE_GH_STATE");
  if (command == "pr view" && args.size() >= 3 && !state.empty()) {
    fs::path open = state / state_file_name(args[2]);
    if (fs::exists(open)) {
      std::printf("%s\n", read_whole(open).c_str());
      return 0;
    }
    std::fprintf(stderr, "no pull requests found for branch \"%s\"\n", args[2].c_str());
    return 1;
  }
  if (command == "pr create" && !state.empty()) {
    std::string head = option(args, "--head");
    fs::create_directories(state);
    std::size_t count = std::distance(fs::directory_iterator(state), fs::directory_iterator());
    std::string address = "https://github.test/owner/repo/pull/" + std::to_string(count + 1);
    std::ofstream(state / state_file_name(head)) << address;
    std::printf("%s\n", address.c_str());
    return 0;
  }
  std::fprintf(stderr, "bm-fake-gh: unknown command %s\n", command.c_str());
  return 1;
}

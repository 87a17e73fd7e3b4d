// The search tool over a hub of 10,000 issue files and 50,000 channel messages (five
// channels of 10,000 lines), against `grep -rl` of the same words over the same files:
// grep lists the files holding the first word and a second grep keeps those holding the
// next, which is the least a whole-word-set search has to do without an index. Two
// queries: two words that only a few records hold, and one word that thousands hold.
// The same against ripgrep on all cores when rg is installed. Each figure is the median
// of five runs. Prints the ratios; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hub/hub_folders.h"
#include "ratio_reporter.h"
#include "search/search_tool.h"
#include "system/json.h"

namespace {

constexpr int kIssues = 10'000;
constexpr int kChannels = 5;
constexpr int kMessagesPerChannel = 10'000;

struct Hub {
  std::filesystem::path home;
  std::filesystem::path hub;
  std::filesystem::path project;
};

const char* const kWords[] = {"board", "filter", "rows", "login", "deploy", "mail", "release", "cache", "timer", "sync"};

Hub& hub() {
  static Hub h = [] {
    Hub made;
    made.home = std::filesystem::temp_directory_path() / fmt::format("bm-bench-search-{}", ::getpid());
    ::setenv("BRINDLEMOR_HOME", made.home.c_str(), 1);
    ::setenv("BRINDLEMOR_APPROVAL", "ask", 1);
    made.project = made.home / "repos" / "bench";
    std::filesystem::create_directories(made.project);
    made.hub = bm::hub::hub_folder_name(made.project, made.home);
    (void)bm::hub::create_hub_folder(made.hub, made.project);
    std::filesystem::create_directories(made.hub / "issues");
    std::filesystem::create_directories(made.hub / "channels");
    for (int id = 1; id <= kIssues; ++id) {
      // One issue in a thousand holds the rare pair; every third the common word.
      std::string body = fmt::format("Steps: open the {} and {} the {}.", kWords[id % 10], kWords[(id + 3) % 10],
                                     id % 3 == 0 ? "orchard" : kWords[(id + 5) % 10]);
      if (id % 1000 == 7) body += " The quokka ledger broke.";
      std::ofstream(made.hub / "issues" / fmt::format("{}.json", id), std::ios::binary)
          << fmt::format(
                 R"({{"id":{0},"title":"Issue {0}: {1} {2}","body":"{3}","status":"todo","updated":{4},"comments":[{{"author":"alice","text":"Seen it too.","time":1.0}}]}})",
                 id, kWords[id % 10], kWords[(id + 1) % 10], body, 788000000 + id);
    }
    for (int c = 0; c < kChannels; ++c) {
      std::ofstream out(made.hub / "channels" / fmt::format("team{}.jsonl", c), std::ios::binary);
      for (int i = 0; i < kMessagesPerChannel; ++i) {
        std::string text = fmt::format("{} is done, {} next", kWords[(i + c) % 10], kWords[(i + 7) % 10]);
        if (i % 3 == 1) text += " in the orchard";
        if (i % 2500 == 11) text += ", quokka ledger attached";
        out << fmt::format(R"({{"a":"user{}","t":"{}","d":{}}})", i % 13, text, 1700000000 + i) << '\n';
      }
    }
    return made;
  }();
  return h;
}

void run_search(benchmark::State& state, const char* query) {
  const Hub& h = hub();
  bm::mcp::HubContext session{h.hub, h.project.string(), std::nullopt};
  bm::Json args = {{"query", query}, {"kinds", "issue,message"}};
  for (auto _ : state) {
    auto answer = bm::mcp::search::run_search_tool("search", args, session);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

void run_grep(benchmark::State& state, std::vector<std::string> words) {
  const Hub& h = hub();
  std::string command = fmt::format("grep -rliF -e '{}' '{}' '{}'", words[0], (h.hub / "issues").string(),
                                    (h.hub / "channels").string());
  for (std::size_t i = 1; i < words.size(); ++i) command += fmt::format(" | xargs -r grep -liF -e '{}'", words[i]);
  command += " > /dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    benchmark::DoNotOptimize(status);
  }
}

// The same word lists from ripgrep on all cores (its default), fixed strings, any case.
void run_ripgrep(benchmark::State& state, std::vector<std::string> words) {
  const Hub& h = hub();
  std::string command = fmt::format("rg -l -i -F -e '{}' '{}' '{}'", words[0], (h.hub / "issues").string(),
                                    (h.hub / "channels").string());
  for (std::size_t i = 1; i < words.size(); ++i) command += fmt::format(" | xargs -r rg -l -i -F -e '{}'", words[i]);
  command += " > /dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    benchmark::DoNotOptimize(status);
  }
}

bool have_ripgrep() { return std::system("rg --version > /dev/null 2>&1") == 0; }

void BM_SearchRare(benchmark::State& state) { run_search(state, "quokka ledger"); }
void BM_GrepRare(benchmark::State& state) { run_grep(state, {"quokka", "ledger"}); }
void BM_SearchCommon(benchmark::State& state) { run_search(state, "orchard"); }
void BM_GrepCommon(benchmark::State& state) { run_grep(state, {"orchard"}); }
void BM_RipgrepRare(benchmark::State& state) { run_ripgrep(state, {"quokka", "ledger"}); }
void BM_RipgrepCommon(benchmark::State& state) { run_ripgrep(state, {"orchard"}); }

BENCHMARK(BM_SearchRare)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_GrepRare)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_SearchCommon)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_GrepCommon)->Apply(bm::bench::median_of_five);

}  // namespace

int main(int argc, char** argv) {
  std::vector<bm::bench::TimeRatio> ratios = {
      {"search / grep -rl, two rare words", "BM_SearchRare/repeats:5/real_time", "BM_GrepRare/repeats:5/real_time"},
      {"search / grep -rl, one word in thousands of records", "BM_SearchCommon/repeats:5/real_time",
       "BM_GrepCommon/repeats:5/real_time"}};
  if (have_ripgrep()) {
    benchmark::RegisterBenchmark("BM_RipgrepRare", BM_RipgrepRare)->Apply(bm::bench::median_of_five);
    benchmark::RegisterBenchmark("BM_RipgrepCommon", BM_RipgrepCommon)->Apply(bm::bench::median_of_five);
    ratios.push_back({"search / ripgrep on all cores, two rare words", "BM_SearchRare/repeats:5/real_time",
                      "BM_RipgrepRare/repeats:5/real_time"});
    ratios.push_back({"search / ripgrep on all cores, one word in thousands of records",
                      "BM_SearchCommon/repeats:5/real_time", "BM_RipgrepCommon/repeats:5/real_time"});
  } else {
    std::fprintf(stderr, "rg is not installed: the ripgrep ratios are left out\n");
  }
  int code = bm::bench::run_with_median_ratios(argc, argv, std::move(ratios));
  std::error_code ec;
  std::filesystem::remove_all(hub().home, ec);
  return code;
}

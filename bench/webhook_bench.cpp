// A signed GitHub push delivery taken end to end into a hub event, against the
// receiver's plain refusal of an empty request (no hub, nothing read or written). The
// phone server's own answer to an empty request is the baseline to use once the server
// hands requests over; until then this one is measured in the same run. Asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace bm::bot;

fs::path fresh_folder(const char* name) {
  fs::path root = fs::temp_directory_path() / fmt::format("bm-bench-{}-{}", name, ::getpid());
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

void BM_GithubPushIntake(benchmark::State& state) {
  fs::path root = fresh_folder("webhook");
  ::setenv("BRINDLEMOR_HOME", (root / "data").c_str(), 1);
  fs::path hub = root / "data" / "hub" / "bench-0000abcd";
  std::string token = issue_webhook_token(hub, false).value_or("");
  // The receiver's own clock moves a second per delivery, so its 60-a-minute limit holds.
  double now = 2'000'000'000;
  std::int64_t taken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = fmt::format(
        R"({{"ref":"refs/heads/main","commits":[{{}}],"head_commit":{{"message":"Ship {}"}},"after":"{:012x}{}",)"
        R"("repository":{{"full_name":"team/shop"}},"sender":{{"login":"dev1"}}}})",
        taken, taken + 1, std::string(28, 'a'));
    WebhookRequest request{(root / "data").string(), "POST", "bench-0000abcd",
                           {{"X-GitHub-Event", "push"},
                            {"X-Hub-Signature-256", "sha256=" + hmac_sha256_hex(token, body)},
                            {"X-GitHub-Delivery", fmt::format("bench-{}", taken)}},
                           body};
    now += 1.1;
    state.ResumeTiming();
    auto reply = handle_webhook_request(request, now);
    if (reply.status != 200) {
      state.SkipWithError(reply.body.dump().c_str());
      break;
    }
    ++taken;
  }
  state.SetItemsProcessed(taken);
  fs::remove_all(root);
}

void BM_EmptyRequestRefused(benchmark::State& state) {
  fs::path root = fresh_folder("webhook-empty");
  WebhookRequest request{(root / "data").string(), "POST", "", {}, ""};
  double now = 3'000'000'000;
  for (auto _ : state) {
    now += 2.1;
    benchmark::DoNotOptimize(handle_webhook_request(request, now));
  }
  fs::remove_all(root);
}

BENCHMARK(BM_GithubPushIntake)->Iterations(1000);
BENCHMARK(BM_EmptyRequestRefused)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
  return bm::bench::run_with_ratios(argc, argv,
                                    {{"GitHub push intake / empty request refused", "BM_GithubPushIntake/iterations:1000",
                                      "BM_EmptyRequestRefused/iterations:1000"}});
}

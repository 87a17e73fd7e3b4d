// A signed GitHub push delivery taken end to end into a hub event, against the phone
// host's server answering an empty request on 127.0.0.1 in the same run. Asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "phone/phone_host.h"
#include "phone/phone_listener.h"
#include "ratio_reporter.h"
#include "support/phone_stand_in.h"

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

int g_port = 0;

// The server's plain answer to a request with no path, headers or body.
void BM_ServerEmptyRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bm::testing::PhoneStandIn::http(g_port, "GET", "/", ""));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = fresh_folder("webhook-server");
  auto host = bm::phone::open_phone_host_state(folder / "mobile", "Bench", std::nullopt, 0);
  if (!host) {
    fmt::print(stderr, "could not open the phone host: {}\n", host.error());
    return 1;
  }
  auto port = bm::phone::listen_for_phones(*host, "127.0.0.1", 0);
  if (!port) {
    fmt::print(stderr, "could not listen: {}\n", port.error());
    return 1;
  }
  g_port = *port;
  benchmark::RegisterBenchmark("BM_GithubPushIntake", BM_GithubPushIntake)->Iterations(1000);
  benchmark::RegisterBenchmark("BM_ServerEmptyRequest", BM_ServerEmptyRequest)->Iterations(1000);
  int result = bm::bench::run_with_ratios(argc, argv,
                                          {{"GitHub push intake / server's empty answer",
                                            "BM_GithubPushIntake/iterations:1000", "BM_ServerEmptyRequest/iterations:1000"}});
  fs::remove_all(folder);
  return result;
}

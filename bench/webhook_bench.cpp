// A signed GitHub push delivery taken end to end into a hub event over the phone
// server's socket on 127.0.0.1, against the same server's plain answer to an empty
// request. Prints the ratio of the two; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "phone/phone_hooks.h"
#include "phone/phone_host.h"
#include "phone/phone_listener.h"
#include "ratio_reporter.h"
#include "support/phone_stand_in.h"

namespace {

namespace fs = std::filesystem;
using namespace bm::bot;
using bm::testing::PhoneStandIn;

// Runs the phone server and its client in one process and times requests over a loopback socket.
// main fills these globals before the benchmarks start: the token signs each body, and the port is
// where the requests go. The receiver main installs passes each delivery to handle_webhook_request
// with a simulated time.
fs::path g_data;
std::string g_token;
int g_port = 0;

void BM_GithubPushIntake(benchmark::State& state) {
  std::int64_t taken = 0;
  for (auto _ : state) {
    // Building and signing the body are the sender's work, so they are kept out of the measured
    // time.
    state.PauseTiming();
    // taken makes each delivery differ in message, commit id and delivery id. The id is 12 hex
    // digits plus 28 letters, the 40 characters of a SHA-1 commit id. Doubled braces come out as
    // single ones.
    std::string body = fmt::format(
        R"({{"ref":"refs/heads/main","commits":[{{}}],"head_commit":{{"message":"Ship {}"}},"after":"{:012x}{}",)"
        R"("repository":{{"full_name":"team/shop"}},"sender":{{"login":"dev1"}}}})",
        taken, taken + 1, std::string(28, 'a'));
    std::map<std::string, std::string> headers = {{"X-GitHub-Event", "push"},
                                                  {"X-Hub-Signature-256", "sha256=" + hmac_sha256_hex(g_token, body)},
                                                  {"X-GitHub-Delivery", fmt::format("bench-{}", taken)},
                                                  {"Content-Type", "application/json"}};
    state.ResumeTiming();
    auto [status, answer] =
        PhoneStandIn::split_reply(PhoneStandIn::http(g_port, "POST", "/hook/v1/bench-0000abcd", body, headers));
    // Stops at the first refusal and reports the server's answer as the error, so refused
    // deliveries do not enter the figure.
    if (status != 200) {
      state.SkipWithError(answer.c_str());
      break;
    }
    ++taken;
  }
  state.SetItemsProcessed(taken);
}

void BM_EmptyRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PhoneStandIn::http(g_port, "GET", "/", ""));
}

// The fixed count becomes part of the benchmark's name, which main repeats when it asks for the
// ratio.
BENCHMARK(BM_GithubPushIntake)->Iterations(1000);
BENCHMARK(BM_EmptyRequest)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
  fs::path root = fs::temp_directory_path() / fmt::format("bm-bench-webhook-{}", ::getpid());
  fs::remove_all(root);
  g_data = root / "data";
  ::setenv("BRINDLEMOR_HOME", g_data.c_str(), 1);
  // Issued for the same folder name that the request path ends in, bench-0000abcd.
  g_token = issue_webhook_token(g_data / "hub" / "bench-0000abcd", false).value_or("");
  auto host = bm::phone::open_phone_host_state(g_data / "mobile", "Bench", std::nullopt, 0);
  if (!host) return 1;
  // The receiver's clock moves a second per delivery, so its 60-a-minute limit holds.
  static std::atomic<double> now{2'000'000'000};
  (void)bm::phone::set_webhook_receiver([](const fs::path& data, const std::string& method, const std::string& address,
                                           const std::map<std::string, std::string>& headers, const std::string& body) {
    // fetch_add returns the old value, so 1.1 is added again to get this delivery's own time. At
    // 1.1 seconds apart, at most 55 deliveries fall within a minute.
    auto reply =
        handle_webhook_request(WebhookRequest{data.string(), method, address, headers, body}, now.fetch_add(1.1) + 1.1);
    return bm::phone::HookAnswer{reply.status, std::move(reply.body)};
  });
  // Port 0 lets the system choose a free port, and the returned number is the one to call. The
  // receiver is already in place when listening starts.
  auto port = bm::phone::listen_for_phones(*host, "127.0.0.1", 0);
  if (!port) return 1;
  g_port = *port;
  int code = bm::bench::run_with_ratios(argc, argv,
                                        {{"GitHub push intake / empty request", "BM_GithubPushIntake/iterations:1000",
                                          "BM_EmptyRequest/iterations:1000"}});
  fs::remove_all(root);
  return code;
}

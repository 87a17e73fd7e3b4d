// A sealed phone request's round trip on 127.0.0.1 (seal, send, open, admit, dispatch,
// seal the answer, open it) against a plain hello request to the same listener. Prints
// the ratio of the two.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include "phone/phone_host.h"
#include "phone/phone_listener.h"
#include "ratio_reporter.h"
#include "support/phone_stand_in.h"

namespace {

namespace fs = std::filesystem;

std::shared_ptr<bm::phone::PhoneHost> g_host;
int g_port = 0;

void BM_PlainHello(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(bm::testing::PhoneStandIn::http(g_port, "GET", "/mobile/v2/hello", ""));
}

void BM_SealedChallenge(benchmark::State& state) {
  bm::testing::PhoneStandIn phone(bm::phone::computer_public_key_text(*g_host));
  for (auto _ : state) {
    // The sign-in limit would refuse the 31st challenge of a minute, and the replay store
    // its 10001st nonce of four minutes; the bench forgets both between rounds.
    bm::phone::reset_sign_in_attempts_for_testing();
    {
      auto guard = bm::phone::lock_phone_state(*g_host);
      g_host->unauthenticated_guards.clear();
    }
    auto answer = phone.call(g_port, {"POST", "/challenge"});
    if (!answer || answer->status != 200) state.SkipWithError("the sealed request was not answered");
    benchmark::DoNotOptimize(answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = fs::temp_directory_path() / fmt::format("bm-phone-bench-{}", ::getpid());
  setenv("BRINDLEMOR_HOME", folder.c_str(), 1);
  setenv("HOME", folder.c_str(), 1);
  auto host = bm::phone::open_phone_host_state(folder / "mobile", "Bench", std::nullopt, 0);
  if (!host) {
    fmt::print(stderr, "could not open the phone host: {}\n", host.error());
    return 1;
  }
  g_host = *host;
  auto port = bm::phone::listen_for_phones(g_host, "127.0.0.1", 0);
  if (!port) {
    fmt::print(stderr, "could not listen: {}\n", port.error());
    return 1;
  }
  g_port = *port;
  benchmark::RegisterBenchmark("BM_PlainHello", BM_PlainHello);
  benchmark::RegisterBenchmark("BM_SealedChallenge", BM_SealedChallenge);
  int result = bm::bench::run_with_ratios(argc, argv, {{"sealed / plain", "BM_SealedChallenge", "BM_PlainHello"}});
  fs::remove_all(folder);
  return result;
}

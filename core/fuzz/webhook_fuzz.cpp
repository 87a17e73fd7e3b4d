// libFuzzer target: one delivery through the webhook receiver, against a real hub with
// a token. The first byte says what the sender knows: bit 0 signs the body as GitHub
// does, bit 1 sends the token as a bearer token, bit 2 puts it in the address. Then
// come the method and the address on a line each, header lines up to a blank line, and
// the body. Every outcome is a reply with a JSON object that can be written, and an
// accepted delivery writes one whole JSON line per event it reports.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "private_home.h"
#include "system/json.h"

namespace fs = std::filesystem;

namespace {

fs::path g_data;
fs::path g_hub;
std::string g_token;
double g_now = 1'800'000'000;

std::string_view next_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

void check_events(std::size_t written) {
  std::ifstream file(g_hub / "events" / "events.jsonl", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string lines = text.str();
  if (lines.empty() || lines.back() != '\n') std::abort();
  std::size_t count = 0;
  for (std::size_t at = 0; at < lines.size(); ++count) {
    std::size_t end = lines.find('\n', at);
    bm::Json event = bm::Json::parse(lines.substr(at, end - at), nullptr, false);
    if (!event.is_object() || !event.contains("topic")) std::abort();
    at = end + 1;
  }
  if (count != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_data = bm::fuzz::private_home();
  g_hub = g_data / "hub" / "fuzz-1a2b";
  auto issued = bm::bot::issue_webhook_token(g_hub, false);
  if (!issued) std::abort();
  g_token = *issued;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bm::bot::WebhookRequest request;
  request.data = g_data.string();
  request.method = std::string(next_line(rest));
  request.address = std::string(next_line(rest));
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers[std::string(line.substr(0, colon))] = std::string(value);
  }
  request.body = std::string(rest);
  if (flags & 1) request.headers["X-Hub-Signature-256"] = "sha256=" + bm::bot::hmac_sha256_hex(g_token, request.body);
  if (flags & 2) request.headers["Authorization"] = "Bearer " + g_token;
  if (flags & 4) request.address = "fuzz-1a2b/" + g_token + (request.address.empty() ? "" : "/" + request.address);

  // Each delivery in a stretch of the clock of its own, past every replay and rate window.
  g_now += 1000;
  std::error_code ec;
  fs::remove_all(g_hub / "events", ec);
  bm::bot::WebhookReply reply = bm::bot::handle_webhook_request(request, g_now);
  if (reply.status < 200 || reply.status > 599 || !reply.body.is_object()) std::abort();
  try {
    (void)reply.body.dump(-1, ' ', false, bm::Json::error_handler_t::strict);
  } catch (const bm::Json::exception&) {
    std::abort();
  }
  // An accepted delivery or batch wrote its events, each a whole line of JSON.
  std::size_t written = reply.body.contains("id") ? 1 : reply.body.value("count", std::size_t{0});
  if (reply.status == 200 && written > 0) check_events(written);
  return 0;
}

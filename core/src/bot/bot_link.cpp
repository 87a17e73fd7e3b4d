#include "bot/bot_link.h"

#include <openssl/crypto.h>

#include <map>

#include "system/hash.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query's keys (trimmed, lower case) with their trimmed values; a repeated key
// keeps its last value.
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> read_query(std::string_view link) {
  std::map<std::string, std::string> params;
  size_t question = link.find('?');
  if (question == std::string_view::npos) return params;
  std::string_view rest = link.substr(question + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto key = decode_link_component(piece.substr(0, eq));
    if (!key) return std::unexpected(key.error());
    auto value = decode_link_component(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    params[system::to_lower(system::trim(*key))] = std::string(system::trim(*value));
  }
  return params;
}

// Digests of equal length compared in constant time, so the token's length and
// prefix leak nothing.
bool tokens_match(std::string_view given, std::string_view configured) {
  auto a = system::sha256_digest(given), b = system::sha256_digest(configured);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::filesystem::path> find_link_project(const std::filesystem::path& data, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.starts_with('.'))
    return std::nullopt;
  auto hub = data / "hub" / name;
  std::error_code ec;
  if (!std::filesystem::is_directory(hub, ec)) return std::nullopt;
  return hub;
}

std::optional<std::string> webhook_token(const std::filesystem::path& hub) {
  auto text = system::posix::read_file(hub / hub::kWebhookFile);
  if (!text) return std::nullopt;
  Json record = Json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto token = record.find("token");
  if (token == record.end() || !token->is_string() || token->get<std::string>().empty()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> decode_link_component(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::unexpected("Malformed percent-encoding in brindlemor:// link.");
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::unexpected("Malformed percent-encoding in brindlemor:// link.");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  if (!system::is_valid_utf8(out)) return std::unexpected("Invalid UTF-8 in brindlemor:// link.");
  return out;
}

[[nodiscard]] std::expected<Json, std::string> run_bot_link(const std::filesystem::path& data, std::string_view link) {
  link = system::trim(link);
  auto params = read_query(link);
  if (!params) return std::unexpected(params.error());
  auto project = params->find("project");
  if (project == params->end() || project->second.empty())
    return std::unexpected("Missing required 'project' parameter.");
  auto token = params->find("token");
  if (token == params->end() || token->second.empty()) {
    system::log_line("bot", "OS deeplink for " + project->second + " refused: missing project authentication token");
    return std::unexpected("External brindlemor://bot/ links require a valid project token.");
  }
  auto hub = find_link_project(data, project->second);
  if (!hub) {
    system::log_line("bot", "deeplink refused: unknown project '" + project->second + "'");
    return std::unexpected("There is no project named '" + project->second + "'.");
  }
  auto configured = webhook_token(*hub);
  if (!configured) {
    system::log_line("bot", "OS deeplink for " + project->second + " refused: project has no webhook token configured");
    return std::unexpected("External brindlemor://bot/ links require a configured project token.");
  }
  if (!tokens_match(token->second, *configured)) {
    system::log_line("bot", "OS deeplink for " + project->second + " refused: invalid project authentication token");
    return std::unexpected("Invalid project token for brindlemor://bot/ link.");
  }
  // The bot runner that asks, emits, triggers and opens is not part of this build:
  // a checked link is refused rather than reported as done.
  system::log_line("bot",
                   "OS deeplink for " + project->second + " refused: bot links are not carried out in this build");
  return std::unexpected("Bot links cannot be carried out in this build yet.");
}

}  // namespace bm::bot

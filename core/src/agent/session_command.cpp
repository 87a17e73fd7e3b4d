#include "agent/session_command.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "hub/issue_store.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {

bool is_conversation_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.find("..") != std::string_view::npos) return false;
  if (!std::isalnum(static_cast<unsigned char>(id.front()))) return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

std::string new_conversation_id() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  std::string seed = fmt::format("{}:{}:{}", generator(), nanos, ::getpid());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::vector<std::string> append_resume_args(std::string_view engine, std::vector<std::string> args, bool prompt_is_last,
                                            std::string_view id, std::string_view cwd, bool resume) {
  if (!is_conversation_id(id)) {
    system::log_line("session", fmt::format("refusing invalid conversation id for {} resume", engine));
    return args;
  }
  std::string name = system::to_lower_ascii(engine);
  std::vector<std::string> added;
  if (name == "claude")
    added = {resume ? "--resume" : "--session-id", std::string(id)};
  else if (name == "codex")
    added = {"resume", "-C", std::string(cwd), std::string(id)};
  else if (name == "grok")
    added = {"-r", std::string(id)};
  else if (name == "antigravity")
    added = {"--conversation", std::string(id)};
  else
    return args;
  std::size_t at = prompt_is_last && !args.empty() ? args.size() - 1 : args.size();
  if (name == "antigravity") {
    auto it = std::find_if(args.begin(), args.end(),
                           [](const std::string& a) { return a == "--prompt-interactive" || a == "-i"; });
    if (it != args.end()) at = static_cast<std::size_t>(it - args.begin());
  }
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  return args;
}

std::vector<std::string> add_session_name_flag(std::string_view engine, std::vector<std::string> args, bool has_request,
                                               const std::optional<std::string>& ticket) {
  if (!ticket || engine != "claude" || args.empty() || args.front() != "claude") return args;
  std::string word(system::trim(*ticket));
  if (word.empty() || std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isspace(c); }))
    return args;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-n" || a == "--name"; }))
    return args;
  std::size_t at = args.size() > 1 && has_request ? args.size() - 1 : args.size();
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), {"--name", word});
  return args;
}

std::string issue_ticket(const std::filesystem::path& hub, std::int64_t issue) {
  return fmt::format("{}-{}", hub::ticket_prefix(hub), issue);
}

}  // namespace bm::agent

// Requests to bots by mail: a mail the user sent from an own address, whose subject
// names a bot ("@name ..."), reaches that bot once the sync has cached it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::mail {

// mail-to-bot.json: the last row id looked at and the keys of the mails handed over.
struct MailToBotState {
  std::int64_t last = 0;
  std::vector<std::string> asked;  // oldest first, at most 500
};

struct MailBotHandoff {
  std::string bot_name;
  std::int64_t mail_id = 0;
  std::int64_t mission = 0;
};

inline constexpr std::size_t kMaxAskedMails = 500;

// Looks at the inbox mail cached since the last look; never fails (problems are logged).
std::vector<MailBotHandoff> mail_to_bot(const std::filesystem::path& data_dir, const std::vector<std::string>& own);
void save_mail_to_bot_state(const std::filesystem::path& data_dir, const MailToBotState& state);
// Nothing when the file is missing or not a valid state.
std::optional<MailToBotState> read_mail_to_bot_state(const std::filesystem::path& data_dir);

}  // namespace bm::mail

// What the agents' mail_send needs beside the sender: the account that last exchanged
// mail with a recipient, the idempotency key of a send, and the send recorded in the
// action ledger so that a retried call never delivers twice.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_account.h"
#include "mail/send_mail.h"
#include "system/json.h"

namespace bm::mail {

// Read-only on mail.sqlite; every problem is no answer.
std::optional<std::string> account_for_address(const std::filesystem::path& data, std::string_view address);
std::optional<std::string> pick_reply_account(const std::filesystem::path& data,
                                              const std::vector<std::string>& allowed, std::string_view to,
                                              std::string_view cc);

// Each recipient's address, ASCII lower case, in order.
std::vector<std::string> recipient_addresses(std::string_view text);
struct SendEnvironment {
  std::optional<std::string> run;
  std::optional<std::string> step;
  std::optional<std::string> bot;
};
// BRINDLEMOR_WORKFLOW_RUN, BRINDLEMOR_WORKFLOW_STEP and BRINDLEMOR_BOT_NAME, trimmed; blank is none.
SendEnvironment send_environment();
std::optional<std::string> mail_send_idempotency_key(const Json& args, const SendEnvironment& env, std::string_view to,
                                                     std::string_view cc, std::string_view subject);

struct AgentSendOutcome {
  std::string summary;
  std::optional<std::string> provider_ref;
};
using AgentSendStep = std::function<std::expected<AgentSendOutcome, std::string>()>;

// Without a key the step runs; with one the ledger decides whether it may.
[[nodiscard]] std::expected<std::string, std::string> run_ledgered_mail_send(
    const std::filesystem::path& data, const std::optional<std::string>& key,
    const std::optional<std::filesystem::path>& project, std::string_view caller, const AgentSendStep& step);

// Sends through the account's server, keeps the copy in Sent and notes it in the CRM;
// the one line that tells the agent what went out.
[[nodiscard]] std::expected<AgentSendOutcome, std::string> send_mail_for_tool(const std::filesystem::path& data,
                                                                              const MailAccount& account,
                                                                              SendRequest request,
                                                                              std::string_view caller);

}  // namespace bm::mail

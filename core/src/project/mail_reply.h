#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store.h"

namespace bm::project {

inline constexpr std::size_t kMaxReplyRequestChars = 2000;
inline constexpr std::size_t kMaxReplyBodyChars = 8000;

// The owner's request as a reply prompt takes it: trimmed and cut to 2,000 characters.
std::string reply_request_text(std::string_view request);

// The prompt that asks an agent to draft a reply to a received mail. The mail is fenced
// as outside data; the owner's style, the sender's CRM lines and the owner's request come
// in their own blocks when there are any. The owner address falls back to the address
// the mail was sent to.
std::string mail_reply_prompt(const mail::MailMessage& m, std::string_view owner_address, std::string_view request,
                              const std::vector<std::string>& preferences,
                              const std::optional<std::string>& crm_context);

// The agent's answer as a reply: without a surrounding code fence or a first subject line;
// none when nothing is left.
std::optional<std::string> clean_reply_text(std::string_view answer);

}  // namespace bm::project

// Unsent mail, kept only in the drafts table of the mail cache.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::mail {

struct DraftInput {
  std::optional<std::int64_t> id;  // present: update that draft
  std::string account_id;
  std::string to_addrs;
  std::string cc_addrs;
  std::string subject;
  std::string body;
  std::string in_reply_to;
};

struct MailDraft {
  std::int64_t id = 0;
  std::string account_id;
  std::string to_addrs;
  std::string cc_addrs;
  std::string subject;
  std::string body;
  std::string in_reply_to;
  std::int64_t updated = 0;
};
void to_json(Json& j, const MailDraft& d);

std::expected<MailDraft, std::string> save_mail_draft(const std::filesystem::path& folder, const DraftInput& input);
// Newest save first.
std::expected<std::vector<MailDraft>, std::string> list_mail_drafts(const std::filesystem::path& folder);
std::expected<bool, std::string> delete_mail_draft(const std::filesystem::path& folder, std::int64_t id);

}  // namespace bm::mail
